// Random-access files: bounds, the four messages, padding, write-back, 64-bit offsets.
#include "toolkit/tk_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/test_folder.h"
#include "toolkit/tk_exception.h"

namespace fs = std::filesystem;

namespace {

// The largest offset or length, used to check that a sum overflowing 64 bits is refused rather
// than wrapped.
constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

// Byte i holds i modulo 256, so any read can be checked against its offset.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

// The message of the tk_exception the action raises, "" when it raises none.
std::string error_of(const std::function<void()>& action, std::int32_t* level = nullptr) {
    // tk_mail_assertion is caught before tk_exception and reported as "internal error"; level is
    // written only in the tk_exception branch. An empty result means the action threw neither.
    try {
        action();
    } catch (const tk_mail_assertion&) {
        return "internal error";
    } catch (const tk_exception& e) {
        if (level != nullptr) *level = e.level;
        return e.message;
    }
    return {};
}

using file_factory = std::function<std::unique_ptr<tk_file>(const std::string&, std::uint8_t)>;

struct implementation {
    const char* name;
    file_factory open;
};

// Every tk_file test below runs once per entry, so the disk-backed file and the in-memory file
// must behave alike.
const implementation implementations[] = {
    {"tk_stdio_file", [](const std::string& n, std::uint8_t m) { return std::make_unique<tk_stdio_file>(n, m); }},
    {"tk_memory_file", [](const std::string& n, std::uint8_t m) { return std::make_unique<tk_memory_file>(n, m); }},
};

// A read is allowed only when offset plus length stays within the 100 bytes. Offset 96 with length
// 4 ends exactly at 100 and passes, while 97 with 4 would need byte 100 and fails. A zero-length
// read at offset 100 is fine, but one at 101 is not. Rows with max64 must fail rather than wrap
// round to a small sum.
TEST(tk_file, reads_inside_the_file_and_refuses_past_its_end) {
    struct row {
        std::uint64_t offset, length;
        bool ok;
    };
    const row rows[] = {
        {96, 4, true},  {97, 4, false},   {100, 0, true},    {101, 0, false}, {0, 100, true},
        {0, 101, false}, {max64, 2, false}, {2, max64, false}, {max64, max64, false},
    };
    tbm_test::temp_folder dir;
    const std::string path = dir.file("t.dbf");
    const auto content = counting_bytes(100);
    tbm_test::write_file(path, content);
    for (const auto& impl : implementations) {
        auto file = impl.open(path, tk_file_read);
        EXPECT_EQ(file->get_length(), 100u) << impl.name;
        for (const auto& r : rows) {
            // Failing rows get an 8-byte buffer, since their length can be max64 and must not size
            // the vector.
            std::vector<std::uint8_t> out(r.ok ? r.length : 8, 0xEE);
            std::int32_t level = -1;
            const std::string error = error_of([&] { file->get_at(r.offset, out.data(), r.length); }, &level);
            if (r.ok) {
                EXPECT_EQ(error, "") << impl.name << " offset " << r.offset << " length " << r.length;
                EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + static_cast<long>(r.offset)));
            } else {
                EXPECT_EQ(error, "Error reading from file") << impl.name << " offset " << r.offset << " length "
                                                            << r.length;
                EXPECT_EQ(level, 1);
            }
        }
        // A refused read leaves the object usable.
        EXPECT_EQ(file->read_u8(99), 99) << impl.name;
    }
}

// Values are assembled low byte first. read_u32 at offset 1 takes bytes 12 78 56 FF, giving
// 0xFF567812, and any read running past byte 4 fails.
TEST(tk_file, typed_readers_are_little_endian) {
    tbm_test::temp_folder dir;
    const std::string path = dir.file("t.dbf");
    tbm_test::write_file(path, std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56, 0xFF});
    for (const auto& impl : implementations) {
        auto file = impl.open(path, tk_file_read);
        EXPECT_EQ(file->read_u16(0), 0x1234) << impl.name;
        EXPECT_EQ(file->read_u32(0), 0x56781234u) << impl.name;
        EXPECT_EQ(file->read_u8(4), 0xFF) << impl.name;
        EXPECT_EQ(file->read_u32(1), 0xFF567812u) << impl.name;
        EXPECT_EQ(error_of([&] { file->read_u32(2); }), "Error reading from file") << impl.name;
        EXPECT_EQ(error_of([&] { file->read_u16(4); }), "Error reading from file") << impl.name;
    }
}

// A missing file and a folder opened for reading give the same message, at level 1. Opening for
// writing without creating fails without making the file, a create inside a missing folder fails
// too, and an empty name is an internal error.
TEST(tk_file, opening_errors) {
    tbm_test::temp_folder dir;
    const std::string missing = dir.file("missing.dbf");
    const std::string folder = dir.path().string();
    for (const auto& impl : implementations) {
        std::int32_t level = -1;
        EXPECT_EQ(error_of([&] { impl.open(missing, tk_file_read); }, &level), "Bad path or busy with another process")
            << impl.name;
        EXPECT_EQ(level, 1);
        EXPECT_EQ(error_of([&] { impl.open(folder, tk_file_read); }), "Bad path or busy with another process")
            << impl.name;
        // Writable without creating: the file must exist, and the open itself fails.
        EXPECT_EQ(error_of([&] { impl.open(missing, tk_file_write); }), "Error opening file") << impl.name;
        EXPECT_FALSE(fs::exists(missing)) << impl.name;
        EXPECT_EQ(error_of([&] { impl.open(folder, tk_file_write); }), "Error opening file") << impl.name;
        EXPECT_EQ(error_of([&] { impl.open(dir.file("no/such/folder.dbf"), tk_file_create); }), "Error opening file")
            << impl.name;
        EXPECT_EQ(error_of([&] { impl.open("", tk_file_read); }), "internal error") << impl.name;
    }
}

// The name is resolved against the working directory and normalised, so ./sub/../t.dbf becomes the
// folder's t.dbf even though sub does not exist.
TEST(tk_file, name_is_made_absolute) {
    tbm_test::temp_folder dir;
    tbm_test::write_file(dir.path() / "t.dbf", std::string_view("x"));
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    for (const auto& impl : implementations) {
        auto file = impl.open("./sub/../t.dbf", tk_file_read);
        EXPECT_EQ(file->file_name(), fs::current_path().string() + "/t.dbf") << impl.name;
    }
    fs::current_path(saved);
}

// Writing ten bytes at 110 into a 100-byte file grows it to 120 and fills bytes 100 to 109 with
// zeros.
TEST(tk_file, put_at_beyond_the_end_pads_with_zeros) {
    const std::vector<std::uint8_t> ten(10, 0xAB);
    for (const auto& impl : implementations) {
        tbm_test::temp_folder dir;
        const std::string path = dir.file("t.dbf");
        tbm_test::write_file(path, std::vector<std::uint8_t>(100, 0x11));
        {
            auto file = impl.open(path, tk_file_write);
            file->put_at(110, ten.data(), ten.size());
            EXPECT_EQ(file->get_length(), 120u) << impl.name;
            std::vector<std::uint8_t> back(20);
            file->get_at(100, back.data(), back.size());
            EXPECT_EQ(back, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB,
                                                       0xAB, 0xAB, 0xAB, 0xAB, 0xAB}))
                << impl.name;
            file->put_at(5, ten.data(), 0);  // writes nothing
            file->put_at(0, ten.data(), 2);  // overwrites in place
            EXPECT_EQ(file->get_length(), 120u) << impl.name;
        }
        const auto on_disk = tbm_test::read_file(path);
        ASSERT_EQ(on_disk.size(), 120u) << impl.name;
        EXPECT_EQ(on_disk[0], 0xAB);
        EXPECT_EQ(on_disk[2], 0x11);
        EXPECT_EQ(on_disk[99], 0x11);
        for (std::size_t i = 100; i < 110; ++i) EXPECT_EQ(on_disk[i], 0) << impl.name << " byte " << i;
        EXPECT_EQ(on_disk[119], 0xAB);
    }
}

// max64 - 1 plus 4 bytes overflows, so the write is refused and the length stays 10; a null source
// is an internal error.
TEST(tk_file, write_errors) {
    tbm_test::temp_folder dir;
    const std::string path = dir.file("t.dbf");
    tbm_test::write_file(path, std::string_view("0123456789"));
    const char byte = 'x';
    for (const auto& impl : implementations) {
        auto file = impl.open(path, tk_file_write);
        EXPECT_EQ(error_of([&] { file->put_at(max64 - 1, &byte, 4); }), "Cannot write into file") << impl.name;
        EXPECT_EQ(error_of([&] { file->put_at(2, nullptr, 1); }), "internal error") << impl.name;
        EXPECT_EQ(file->get_length(), 10u) << impl.name;
    }
    // A stdio file opened for reading refuses writes both inside and past its end, and the file
    // keeps its 10 bytes. A read-only tk_memory_file, by contrast, accepts them in memory.
    tk_stdio_file read_only(path, tk_file_read);
    EXPECT_EQ(error_of([&] { read_only.put_at(0, &byte, 1); }), "Cannot write into file");
    EXPECT_EQ(error_of([&] { read_only.put_at(20, &byte, 1); }), "Cannot write into file");
    EXPECT_EQ(tbm_test::read_file(path).size(), 10u);
}

// A created stdio file starts empty. Writes at 0 and 16 must show in reads through the same object
// without closing it, and the length follows the furthest byte written.
TEST(tk_stdio_file, reads_see_earlier_writes) {
    tbm_test::temp_folder dir;
    const std::string path = dir.file("new.dbt");
    tk_stdio_file file(path, tk_file_create);
    EXPECT_EQ(file.get_length(), 0u);
    const std::uint8_t header[] = {1, 0, 0, 0};
    file.put_at(0, header, sizeof header);
    file.put_at(16, "\x03", 1);
    EXPECT_EQ(file.read_u32(0), 1u);
    EXPECT_EQ(file.read_u8(16), 3);
    EXPECT_EQ(file.get_length(), 17u);
}

// Five GiB plus 3 needs more than 32 bits, so the offset must stay 64-bit through writing, length
// and reading. The unwritten byte just before it reads as zero.
TEST(tk_stdio_file, offsets_past_four_gibibytes) {
    tbm_test::temp_folder dir;
    const std::string path = dir.file("big.fpt");
    const std::uint64_t far = (std::uint64_t{5} << 30) + 3;  // beyond any 32-bit offset
    {
        tk_stdio_file file(path, tk_file_create);
        const std::uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12};
        file.put_at(far, bytes, sizeof bytes);  // the gap stays a hole on disk
    }
    tk_stdio_file file(path, tk_file_read);
    EXPECT_EQ(file.get_length(), far + 4);
    EXPECT_EQ(file.read_u32(far), 0x12345678u);
    EXPECT_EQ(file.read_u8(far - 1), 0);
    EXPECT_EQ(error_of([&] { file.read_u32(far + 1); }), "Error reading from file");
}

// tk_file_create starts from empty content even when the file exists, and the destructor writes
// the whole content out with gaps as zeros. A created file that is never written leaves an empty
// file, not the old content.
TEST(tk_memory_file, created_file_is_written_on_destruction) {
    tbm_test::temp_folder dir;
    const std::string path = dir.file("new.dbf");
    tbm_test::write_file(path, std::string_view("old content to be replaced"));
    {
        tk_memory_file file(path, tk_file_create);
        EXPECT_EQ(file.get_length(), 0u);
        file.put_at(0, "\x03", 1);
        file.put_at(31, "\x0D", 1);
        EXPECT_EQ(file.get_length(), 32u);
    }
    const auto on_disk = tbm_test::read_file(path);
    ASSERT_EQ(on_disk.size(), 32u);
    EXPECT_EQ(on_disk[0], 0x03);
    EXPECT_EQ(on_disk[15], 0x00);
    EXPECT_EQ(on_disk[31], 0x0D);

    { tk_memory_file untouched(path, tk_file_create); }
    EXPECT_TRUE(tbm_test::read_file(path).empty()) << "an empty content gives an empty file";
}

// In write mode nothing reaches disk until flush or destruction. flush on a read-only file is an
// internal error, while put_at there still changes the copy in memory.
TEST(tk_memory_file, flush_writes_now_and_only_for_writable_files) {
    tbm_test::temp_folder dir;
    const std::string path = dir.file("t.dbf");
    tbm_test::write_file(path, std::string_view("abcdef"));
    {
        tk_memory_file file(path, tk_file_write);
        file.put_at(1, "XY", 2);
        EXPECT_EQ(tbm_test::read_file(path).size(), 6u);
        file.flush();
        const auto bytes = tbm_test::read_file(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "aXYdef");
    }
    tk_memory_file read_only(path, tk_file_read);
    EXPECT_THROW(read_only.flush(), tk_mail_assertion);
    read_only.put_at(0, "Z", 1);  // changes the memory only
    EXPECT_EQ(read_only.read_u8(0), 'Z');
    const auto bytes = tbm_test::read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "aXYdef");
}

// get_at with an offset and a length returns a pointer into the content, and a zero-length view at
// the end is allowed. After set_size shrinks the content to 3 and grows it to 5, bytes 3 and 4 are
// zeros rather than the old d and e.
TEST(tk_memory_file, in_place_view_and_size_changes) {
    tbm_test::temp_folder dir;
    const std::string path = dir.file("t.dbf");
    tbm_test::write_file(path, std::string_view("abcdef"));
    tk_memory_file file(path, tk_file_write);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.get_at(2, 3)), 3), "cde");
    EXPECT_NO_THROW(file.get_at(6, 0));
    EXPECT_EQ(error_of([&] { file.get_at(4, 3); }), "Error reading from file");

    file.set_size(3);
    EXPECT_EQ(file.get_length(), 3u);
    EXPECT_EQ(error_of([&] { file.read_u8(3); }), "Error reading from file");
    file.set_size(5);  // bytes past the shrunken size do not come back
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.get_at(0, 5)), 5), std::string("abc\0\0", 5));
    file.flush();
    EXPECT_EQ(tbm_test::read_file(path), (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0}));
}

// The whole file is read at opening, so reads still succeed after its name is unlinked.
TEST(tk_memory_file, the_file_is_not_held_open) {
    tbm_test::temp_folder dir;
    const std::string path = dir.file("t.dbf");
    tbm_test::write_file(path, std::string_view("abc"));
    tk_memory_file file(path, tk_file_read);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(file.read_u8(2), 'c');  // the content lives in memory
}

// Probes that only look: what a name is, whether it may be written, and which file it is.
TEST(tk_file_probes, kinds_rights_and_identities_without_opening) {
    // Sets up one of each kind of name: a regular file, a folder, a FIFO, a link to the file, a
    // dangling link and a hard link.
    tbm_test::temp_folder dir;
    const std::string file = dir.file("a.dbf");
    tbm_test::write_file(file, std::string_view("abc"));
    fs::create_directory(dir.path() / "sub");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(file, dir.path() / "link");
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    fs::create_hard_link(file, dir.path() / "hard");

    const struct {
        std::string path;
        tk_path_kind kind;
    } kinds[] = {
        {file, tk_path_kind::regular},
        {dir.file("link"), tk_path_kind::regular},
        {dir.file("sub"), tk_path_kind::folder},
        {fifo, tk_path_kind::other},
        {"/dev/null", tk_path_kind::other},
        {dir.file("missing"), tk_path_kind::missing},
        {dir.file("dangling"), tk_path_kind::missing},
        {"", tk_path_kind::missing},
        {std::string("a\0b", 3), tk_path_kind::missing},
    };
    // Links are followed, so a link to the file counts as regular and a dangling one as missing. A
    // FIFO and a device are other, and an empty name or one holding a zero byte is missing.
    for (const auto& c : kinds) EXPECT_EQ(tk_path_kind_of(c.path), c.kind) << c.path;

    // tk_may_write answers only for existing names: a FIFO counts as writable, a missing name does
    // not.
    EXPECT_TRUE(tk_may_write(file));
    EXPECT_TRUE(tk_may_write(fifo));
    EXPECT_FALSE(tk_may_write(dir.file("missing")));
    ::chmod(file.c_str(), 0444);
    // Root may write any file; an ordinary user may not write this one.
    if (::geteuid() != 0) {
        EXPECT_FALSE(tk_may_write(file));
    }

    // Every name reaching the same file has the same identity, whether through a symlink, a hard
    // link or a path through ../, and other files differ. Names that resolve to nothing have no
    // identity.
    const auto identity = tk_identity_of(file);
    ASSERT_TRUE(identity.has_value());
    for (const std::string& same : {dir.file("link"), dir.file("hard"), dir.file("sub") + "/../a.dbf"})
        EXPECT_EQ(tk_identity_of(same), identity) << same;
    for (const std::string& other : {fifo, dir.file("sub")}) EXPECT_NE(tk_identity_of(other), identity) << other;
    EXPECT_FALSE(tk_identity_of(dir.file("dangling")).has_value());
    EXPECT_FALSE(tk_identity_of(dir.file("missing")).has_value());
}

}  // namespace
