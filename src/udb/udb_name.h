#pragma once
// The one rule by which names of tables, fields, indexes and constraints are compared when
// letter case must not matter. Every case-blind comparison in the model goes through here so
// that a schema, a name map and a validator can never disagree about whether two names clash.
#include <string_view>

// True when the two names are equal once ASCII letters are folded to one case. Bytes of 128
// and above are compared as they are: their meaning depends on a code page the model does not
// know, and folding them by guess could merge two names a server keeps apart.
bool udb_names_equal(std::string_view a, std::string_view b) noexcept;

// Three-way form of the same rule (negative, zero, positive), for ordered containers.
int udb_names_compare(std::string_view a, std::string_view b) noexcept;
