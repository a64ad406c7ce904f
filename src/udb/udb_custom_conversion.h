#pragma once
// Custom conversions: rules through which a converter takes over the column type and the value
// literal of particular fields without the target's code knowing about them. The registry is a
// single instance that lives for one conversion and owns its rules.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/tk_singleton.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_schema.h"

// One rule. The "1" operations decide column types, the "2" operations value literals; a
// handle operation is asked only after its is_acceptable answered true.
class udb_custom_rule {
public:
    virtual bool is_acceptable2(const ole_variant& value) = 0;
    virtual bool is_acceptable1(const t_ftd& ftd) = 0;
    // The SQL literal that replaces the usual one for `value`.
    virtual std::string handle2(const ole_variant& value) = 0;
    // The column type text that replaces the mapped type for `ftd`.
    virtual std::string handle1(const t_ftd& ftd) = 0;
    // Virtual because the registry deletes its rules through this base.
    virtual ~udb_custom_rule();
    // Operations added after the four above, so that their order stays as it is.
    // handle2's text appended to `out`; rules that write a literal per record override it to
    // spare the temporary string.
    virtual void append2(const ole_variant& value, std::string& out) { out += handle2(value); }
    // A rule whose is_acceptable2 can accept values of one kind only names that kind here, so
    // that the registry answers every other value without asking it; VT_EMPTY for none.
    virtual ole_vartype only_kind2() const { return VT_EMPTY; }
};

// The registry of rules. Its queries are static: outside a conversion no registry exists and
// every query answers false or the empty string, so callers need not know whether one is set up.
class udb_custom_conversion : public tk_singleton<udb_custom_conversion> {
public:
    udb_custom_conversion();
    ~udb_custom_conversion();

    // Appends the rule at the end of the list; earlier rules win when two accept the same input.
    void add_rule(std::unique_ptr<udb_custom_rule> rule);
    std::size_t rule_count() const { return rules_.size(); }
    udb_custom_rule& rule(std::size_t i) { return *rules_[i]; }

    static bool is_acceptable1(const t_ftd& ftd);
    static bool is_acceptable2(const ole_variant& value);
    // The first accepting rule's text; empty when no registry exists or no rule accepts.
    static std::string handle1(const t_ftd& ftd);
    static std::string handle2(const ole_variant& value);
    // is_acceptable2 and handle2 in one search of the registry, for the writers that ask both
    // for every value: appends the accepting rule's text to `out` and returns true, or leaves
    // `out` alone and returns false. It is asked for every value of every record, so values of
    // a kind no rule can accept are answered here without a call (unless the trace, which
    // notes each question, is on).
    static bool append_handled2(const ole_variant& value, std::string& out) {
        const udb_custom_conversion* registry = raw_instance();
        if (registry == nullptr || registry->rules_.empty()) return false;
        if (registry->kinds_bound_ && !tk_trace_on() && !registry->may_accept2(value.get_vt())) return false;
        return append_handled2_asking(value, out);
    }

private:
    static bool append_handled2_asking(const ole_variant& value, std::string& out);
    bool may_accept2(ole_vartype kind) const {
        for (const ole_vartype k : only_kinds2_)
            if (k == kind) return true;
        return false;
    }

    std::vector<std::unique_ptr<udb_custom_rule>> rules_;
    // The kinds the rules accept when every rule names its one kind (kinds_bound_).
    bool kinds_bound_ = true;
    std::vector<ole_vartype> only_kinds2_;
};
