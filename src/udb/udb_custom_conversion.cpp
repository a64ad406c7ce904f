/*
 * Answers the registry's static queries by walking its rules in registration order and giving the
 * input to the first rule that accepts it. Each query takes the registered instance unchecked, so
 * with no registry, or an empty one, it returns false or an empty string. add_rule also records
 * each rule's only_kind2, which the inline append_handled2 in the header uses to skip values that
 * no rule can take.
 */
#include "udb/udb_custom_conversion.h"

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {

// The first rule of the registry that accepts `arg`, or null. The registry lives on the
// conversion's thread for the whole conversion, so one look-up serves the whole walk.
template <class Arg, class Accepts>
udb_custom_rule* first_accepting(udb_custom_conversion& registry, const Arg& arg, Accepts accepts) {
    const std::size_t count = registry.rule_count();
    // A linear search in list order: if rules A and then B both accept, A is returned and B is
    // never asked.
    for (std::size_t i = 0; i < count; ++i)
        if (accepts(registry.rule(i), arg))
            return &registry.rule(i);
    return nullptr;
}

}  // namespace

udb_custom_rule::~udb_custom_rule() = default;

udb_custom_conversion::udb_custom_conversion() = default;

udb_custom_conversion::~udb_custom_conversion() {
    tk_trace(2, "udb_custom_conversion::dtor");
    // Released in list order, as the rules were registered.
    for (auto& rule : rules_)
        rule.reset();
    rules_.clear();
}

void udb_custom_conversion::add_rule(std::unique_ptr<udb_custom_rule> rule) {
    TK_ASSERT(rule != nullptr);
    const ole_vartype kind = rule->only_kind2();
    // A single rule without one kind unbinds the whole registry for good. For example, rules bound
    // to VT_I4 and VT_BSTR let append_handled2 skip a VT_R8 value, but adding a VT_EMPTY rule
    // makes it ask about every value.
    if (kind == VT_EMPTY) kinds_bound_ = false;
    else only_kinds2_.push_back(kind);
    rules_.push_back(std::move(rule));
}

bool udb_custom_conversion::is_acceptable1(const t_ftd& ftd) {
    TK_TRACE(1, "udb_custom_conversion::is_acceptable1");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return false;
    // Only whether some rule accepts matters here; handle1 repeats the same search to find that
    // rule.
    return first_accepting(*registry, ftd, [](udb_custom_rule& r, const t_ftd& f) { return r.is_acceptable1(f); }) != nullptr;
}

bool udb_custom_conversion::is_acceptable2(const ole_variant& value) {
    TK_TRACE(1, "udb_custom_conversion::is_acceptable2");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return false;
    return first_accepting(*registry, value, [](udb_custom_rule& r, const ole_variant& v) { return r.is_acceptable2(v); }) != nullptr;
}

std::string udb_custom_conversion::handle1(const t_ftd& ftd) {
    TK_TRACE(1, "udb_custom_conversion::handle1");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return std::string();
    udb_custom_rule* rule = first_accepting(
        *registry, ftd, [](udb_custom_rule& r, const t_ftd& f) { return r.is_acceptable1(f); });
    return rule != nullptr ? rule->handle1(ftd) : std::string();
}

std::string udb_custom_conversion::handle2(const ole_variant& value) {
    TK_TRACE(1, "udb_custom_conversion::handle2");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return std::string();
    udb_custom_rule* rule = first_accepting(
        *registry, value, [](udb_custom_rule& r, const ole_variant& v) { return r.is_acceptable2(v); });
    return rule != nullptr ? rule->handle2(value) : std::string();
}

bool udb_custom_conversion::append_handled2_asking(const ole_variant& value, std::string& out) {
    // Traced under the names of the two separate queries, since this one does the work of both.
    TK_TRACE(1, "udb_custom_conversion::is_acceptable2");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return false;
    udb_custom_rule* rule = first_accepting(
        *registry, value, [](udb_custom_rule& r, const ole_variant& v) { return r.is_acceptable2(v); });
    if (rule == nullptr)
        return false;
    TK_TRACE(1, "udb_custom_conversion::handle2");
    // By default append2 appends handle2's text, so out only grows; nothing already in it is
    // cleared.
    rule->append2(value, out);
    return true;
}
