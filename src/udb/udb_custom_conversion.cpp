#include "udb/udb_custom_conversion.h"

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {

// The first rule of the live registry that accepts `arg`, or null. The registry is looked up
// again before every rule: one that vanished in the middle of a query is an internal error
// (raised by the checked accessor), never a walk through a released list.
template <class Arg, class Accepts>
udb_custom_rule* first_accepting(const Arg& arg, Accepts accepts) {
    for (std::size_t i = 0;; ++i) {
        udb_custom_conversion& registry = udb_custom_conversion::instance();
        if (i >= registry.rule_count())
            return nullptr;
        if (accepts(registry.rule(i), arg))
            return &registry.rule(i);
    }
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
    rules_.push_back(std::move(rule));
}

bool udb_custom_conversion::is_acceptable1(const t_ftd& ftd) {
    TK_TRACE(1, "udb_custom_conversion::is_acceptable1");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return false;
    return first_accepting(ftd, [](udb_custom_rule& r, const t_ftd& f) { return r.is_acceptable1(f); }) != nullptr;
}

bool udb_custom_conversion::is_acceptable2(const ole_variant& value) {
    TK_TRACE(1, "udb_custom_conversion::is_acceptable2");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return false;
    return first_accepting(value, [](udb_custom_rule& r, const ole_variant& v) { return r.is_acceptable2(v); }) != nullptr;
}

std::string udb_custom_conversion::handle1(const t_ftd& ftd) {
    TK_TRACE(1, "udb_custom_conversion::handle1");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return std::string();
    udb_custom_rule* rule = first_accepting(
        ftd, [](udb_custom_rule& r, const t_ftd& f) { return r.is_acceptable1(f); });
    return rule != nullptr ? rule->handle1(ftd) : std::string();
}

std::string udb_custom_conversion::handle2(const ole_variant& value) {
    TK_TRACE(1, "udb_custom_conversion::handle2");
    udb_custom_conversion* registry = raw_instance();
    if (registry == nullptr || registry->rules_.empty())
        return std::string();
    udb_custom_rule* rule = first_accepting(
        value, [](udb_custom_rule& r, const ole_variant& v) { return r.is_acceptable2(v); });
    return rule != nullptr ? rule->handle2(value) : std::string();
}
