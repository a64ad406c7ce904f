#pragma once
// Where the wizard keeps the MySQL password between runs: the desktop's secret store, never
// the settings file. Where no secret store answers the password is not kept at all. The entry
// function owns the store it uses; tests lend one of their own.
#include <optional>
#include <string>

class wizard_password_store {
public:
    virtual ~wizard_password_store();
    // The kept password; nothing when none is kept or no store answers.
    virtual std::optional<std::string> read() = 0;
    // Keeps the password (an empty one removes it); false when no store took it.
    virtual bool write(const std::string& password) = 0;
};

// The desktop's secret store (through QtKeychain), under the program's name. Each call waits
// for the store's answer, at most a few seconds. Never falls back to a plain file.
class keychain_password_store : public wizard_password_store {
public:
    std::optional<std::string> read() override;
    bool write(const std::string& password) override;
};
