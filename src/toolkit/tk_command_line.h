#pragma once
// The command-line reader: walks the program's arguments one at a time and classifies each
// against the caller's table of option prefixes. The reader borrows the table and arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One entry of the caller's option table. The table ends with an entry whose prefix is empty
// (a null prefix ends it too); that entry's identifier is not used.
struct tk_cmdli_option {
    std::int32_t identifier;
    const char* prefix;
};

// The abstract reader the agent's parser walks.
class tk_cmdli_reader {
public:
    virtual ~tk_cmdli_reader() = default;
    virtual void next() = 0;
    virtual bool has_more() const = 0;
};

class tk_cmdli : public tk_cmdli_reader {
public:
    // The identifier of an argument that matched no prefix.
    static constexpr std::int32_t unrecognised_id = -1;
    // How many unrecognised arguments are kept; later ones are only counted.
    static constexpr std::size_t max_kept_unrecognised = 20;

    // argv[0] is the program's name and is skipped. A null table (or null argv with
    // arguments) is an internal error.
    tk_cmdli(int argc, const char* const* argv, const tk_cmdli_option* table);

    // Moves to the next argument; an internal error when there is none.
    void next() override;
    bool has_more() const override;

    // The matched entry's identifier, or -1 for an unrecognised argument.
    std::int32_t current_identifier() const { return current_identifier_; }
    // The current argument after its prefix (all of it when unrecognised); an internal error
    // when there is no current argument.
    const std::string& current_value() const;

    // Every unrecognised argument seen so far is counted, even past the twentieth.
    std::uint32_t unrecognised_count() const { return unrecognised_count_; }
    // The first twenty unrecognised arguments, in the order seen.
    const std::vector<std::string>& unrecognised() const { return unrecognised_; }

private:
    void classify();

    const tk_cmdli_option* table_;
    std::string current_value_;
    std::int32_t current_identifier_ = unrecognised_id;
    std::uint32_t unrecognised_count_ = 0;
    std::vector<std::string> unrecognised_;
    const char* const* position_;
    std::int32_t remaining_;
};
