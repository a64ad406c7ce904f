/*
 * Gives each listener notification an empty body, so a front end overrides only those it shows.
 */
#include "engine/conversion_listener.h"

conversion_listener::~conversion_listener() = default;

void conversion_listener::on_database(const std::string&, std::uint32_t) {}

void conversion_listener::on_table(const std::string&, std::uint32_t) {}

void conversion_listener::on_missing_table(const std::string&) {}
