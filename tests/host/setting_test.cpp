// The stored configuration block: its byte layout, and reading damaged blocks without
// ever touching a byte past their end.
#include "setting.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Joins all writes into one run of bytes, so the tests fix the layout of the block and not how
// many pieces it is written in.
class collecting_writer final : public host::config_writer {
public:
    void write(const void* data, unsigned length) override {
        ++calls;
        auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + length);
    }
    bytes out;
    int calls = 0;
};

// Lengths are stored with the low byte first: u32(11) gives 0B 00 00 00. The shifts spell that out
// whatever the byte order of the machine.
bytes u32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
bytes text(const std::string& s) {
    return bytes(s.begin(), s.end());
}
bytes cat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// A record is name length, name, data length, data, without terminators or padding, so it takes 8
// bytes plus both texts. The lengths count bytes, not characters.
bytes record(const std::string& name, const std::string& data) {
    return cat(
        {u32(std::uint32_t(name.size())), text(name), u32(std::uint32_t(data.size())), text(data)});
}

// Places a block so that its last byte is the last readable byte before a no-access
// page: any read past the block faults.
class guarded_block {
public:
    // The block is copied, so the caller's bytes may go away; the guarded copy lives as long as
    // this object.
    explicit guarded_block(const bytes& block) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
        // Rounds the size up to whole pages, and adds a page for an empty block, which would
        // otherwise get none. With pages of 4096 bytes, 57 bytes give 4096, 4097 give 8192 and 0
        // gives 4096.
        const std::size_t readable =
            (block.size() + page_ - 1) / page_ * page_ + page_ * !block.size();
        base_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, readable + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        // VirtualProtect fails when it has nowhere to store the old protection, so old is needed
        // although nobody reads it.
        DWORD old = 0;
        VirtualProtect(base_ + readable, page_, PAGE_NOACCESS, &old);
        // Pushes the block against the no-access page: 57 bytes in a page of 4096 start at offset
        // 4039 and end at 4095. An empty block points at the no-access page itself, so reading
        // even one byte faults.
        data_ = base_ + readable - block.size();
        if (!block.empty()) std::memcpy(data_, block.data(), block.size());
    }
    // MEM_RELEASE requires a size of 0 and frees the whole reservation, the no-access page
    // included.
    ~guarded_block() { VirtualFree(base_, 0, MEM_RELEASE); }
    const void* data() const { return data_; }

private:
    std::uint8_t* base_;
    std::uint8_t* data_;
    std::size_t page_;
};

// The records direct_read and isolation write while they are on, as they are by default:
// the switches' records, as they come after plugin_path.
const bytes direct_read_on = record("direct_read", "\x01");
const bytes isolation_on = record("isolation", "\x01");
// The zero byte is built with a count, because the literal "\0" would convert to an empty string
// and give a record without data.
const bytes isolation_off = record("isolation", std::string(1, '\0'));
// Must stay below the two records it joins: constants in one file are initialised in the order
// they are defined.
const bytes switches = cat({direct_read_on, isolation_on});

TEST(SettingBlock, EmptyPathIsStoredAsNineteenBytesBeforeTheDirectReadRecord) {
    // The settings are globals shared by all tests, so each test sets what it relies on and puts
    // the switches back on after turning them off.
    wa::plugin_path().set("");
    wa::direct_read().set(true);
    collecting_writer w;
    wa::save_settings(&w);
    // Spelled out field by field instead of through record(), so the layout is checked without
    // relying on that helper.
    EXPECT_EQ(w.out, cat({u32(11), text("plugin_path"), u32(0), u32(11), text("direct_read"),
                          u32(1), bytes{1}, u32(9), text("isolation"), u32(1), bytes{1}}));
    // 4+11+4 bytes for the empty path, 4+11+4+1 for direct_read and 4+9+4+1 for isolation.
    EXPECT_EQ(w.out.size(), 19u + 20u + 18u);

    // A different value first, so that the empty string afterwards can only come from the block: a
    // record with no data sets the path to empty.
    wa::plugin_path().set("before");
    guarded_block g(w.out);
    wa::load_settings(g.data(), unsigned(w.out.size()));
    EXPECT_STREQ(wa::plugin_path().get(), "");
}

TEST(SettingBlock, RoundTripsAPathWithNonAsciiCharacters) {
    // 24 bytes in UTF-8, three for each of the two non-ASCII characters. They must be stored and
    // read back unconverted, whatever the ANSI code page.
    const char* path = "C:\\Music\\\xe6\x97\xa5\xe6\x9c\xac\\plug-ins";
    wa::plugin_path().set(path);
    wa::direct_read().set(true);
    collecting_writer w;
    wa::save_settings(&w);
    EXPECT_EQ(w.out, cat({record("plugin_path", path), switches}));

    wa::plugin_path().set("other");
    guarded_block g(w.out);
    wa::load_settings(g.data(), unsigned(w.out.size()));
    EXPECT_STREQ(wa::plugin_path().get(), path);
}

TEST(SettingBlock, RecordsFollowTheListFromItsHead) {
    wa::plugin_path().set("p");
    wa::direct_read().set(true);
    {
        // Constructing a setting puts it at the head of the list, so its record comes before the
        // older ones; the end of the scope takes it out again.
        wa::string_setting later("later", "x");
        EXPECT_EQ(wa::first_setting(), &later);
        collecting_writer w;
        wa::save_settings(&w);
        EXPECT_EQ(w.out, cat({record("later", "x"), record("plugin_path", "p"), switches}));
    }
    // A destroyed variable leaves the list.
    collecting_writer w;
    wa::save_settings(&w);
    EXPECT_EQ(w.out, cat({record("plugin_path", "p"), switches}));
}

// direct_read from blocks of this build and of older ones, starting from each value.
TEST(SettingBlock, DirectReadIsOneByteAndAMissingRecordKeepsIt) {
    const struct {
        const char* what;
        bytes block;
        bool from_on, from_off;  // the value after loading, from on and from off
    } cases[] = {
        {"off", cat({record("plugin_path", "p"), record("direct_read", std::string(1, '\0'))}),
         false, false},
        {"on", cat({record("plugin_path", "p"), direct_read_on}), true, true},
        {"any non-zero byte is on", record("direct_read", "\x02"), true, true},
        {"only the first byte counts", record("direct_read", std::string("\0\x01", 2)), false,
         false},
        {"no data byte", record("direct_read", ""), true, false},
        {"older block without the record", record("plugin_path", "p"), true, false},
        {"name differs in case", record("Direct_Read", std::string(1, '\0')), true, false},
    };
    for (const auto& c : cases) {
        // Starting from both values tells a value that was set from one that was kept: a record
        // that counts gives the same result twice, an ignored one gives back true and then false.
        for (bool from : {true, false}) {
            wa::direct_read().set(from);
            guarded_block g(c.block);
            wa::load_settings(g.data(), unsigned(c.block.size()));
            EXPECT_EQ(wa::direct_read().get(), from ? c.from_on : c.from_off) << c.what;
        }
    }
    wa::direct_read().set(true);

    collecting_writer w;
    wa::direct_read().set(false);
    wa::save_settings(&w);
    // The last 38 bytes are the 20 of direct_read and the 18 of isolation. Comparing only the tail
    // leaves the stored plugin_path out of it, but needs the name lists to be empty.
    EXPECT_EQ(bytes(w.out.end() - 38, w.out.end()),
              cat({record("direct_read", std::string(1, '\0')), isolation_on}));
    wa::direct_read().set(true);
}

// The user's lists of plug-ins and extensions come after isolation, in their order, and only
// when they hold a name; each damaged one is ignored whole and the others are kept.
TEST(SettingBlock, NameListsComeLastAndADamagedOneIsIgnoredWhole) {
    wa::plugin_path().set("p");
    wa::disabled_plugins().set({"in_old.dll", "in_\xc3\xa9.dll"});
    wa::plugin_order().set({"in_b.dll", "in_a.dll"});
    wa::direct_read_off().set({"in_pull.dll"});
    wa::excluded_extensions().set({"mp3", "flac"});
    collecting_writer w;
    wa::save_settings(&w);
    // Names are joined by one zero byte with none after the last: 10 + 1 + 9 = 20 bytes. The
    // length is passed because the literal would otherwise end at the first zero.
    const std::string disabled("in_old.dll\0in_\xc3\xa9.dll", 20);
    EXPECT_EQ(w.out,
              cat({record("plugin_path", "p"), switches, record("disabled_plugins", disabled),
                   record("plugin_order", std::string("in_b.dll\0in_a.dll", 17)),
                   record("direct_read_off", "in_pull.dll"),
                   record("excluded_extensions", std::string("mp3\0flac", 8))}));

    const std::string long_name(256, 'x');
    // Each row breaks one list as a whole. In the UTF-8 rows, \xc3 is a lead byte without its
    // continuation byte, and \xc0\xaf spells a slash in two bytes where one is required.
    const struct {
        const char* what;
        std::string data;
    } damaged[] = {
        {"over 64 KiB", std::string(64 * 1024 + 1, 'a')},
        {"a name over 255 characters", "in_a.dll" + std::string(1, '\0') + long_name},
        {"not UTF-8", "in_\xc3(.dll"},
        {"an overlong form", "in_\xc0\xaf.dll"},
        {"a trailing zero", std::string("in_a.dll\0", 9)},
        {"an empty name", std::string("in_a.dll\0\0in_b.dll", 18)},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        // A recognisable old value: were the good names of a damaged list taken, in_a.dll would
        // show up in its place.
        wa::disabled_plugins().set({"kept.dll"});
        // Emptied so that ogg can only come from this block, which shows that reading goes on
        // after the damaged record.
        wa::excluded_extensions().set({});
        const bytes block =
            cat({record("disabled_plugins", d.data), record("excluded_extensions", "ogg")});
        guarded_block g(block);
        wa::load_settings(g.data(), unsigned(block.size()));
        EXPECT_EQ(wa::disabled_plugins().get(), std::vector<std::string>{"kept.dll"});
        EXPECT_EQ(wa::excluded_extensions().get(), std::vector<std::string>{"ogg"});
    }
    // 255 characters of two bytes each are one name.
    std::string widest;
    // 510 bytes but 255 characters: the limit on a name counts characters, so this one just fits.
    for (int i = 0; i < 255; ++i) widest += "\xc3\xa9";
    const bytes fits = record("plugin_order", widest);
    guarded_block g(fits);
    wa::load_settings(g.data(), unsigned(fits.size()));
    EXPECT_EQ(wa::plugin_order().get(), std::vector<std::string>{widest});

    // A list left filled would add its record after isolation and shift the tails that other tests
    // compare.
    for (wa::name_list_setting* list : {&wa::disabled_plugins(), &wa::plugin_order(),
                                        &wa::direct_read_off(), &wa::excluded_extensions()})
        list->set({});
}

// isolation comes last, one byte as direct_read's, on unless a block says otherwise, and
// blocks without it keep its value.
TEST(SettingBlock, IsolationIsOneByteAfterDirectRead) {
    const struct {
        const char* what;
        bytes block;
        bool from_on, from_off;
    } cases[] = {
        {"on", cat({record("plugin_path", "p"), direct_read_on, record("isolation", "\x01")}), true,
         true},
        {"off", cat({record("plugin_path", "p"), direct_read_on, isolation_off}), false, false},
        {"older block without the record", cat({record("plugin_path", "p"), direct_read_on}), true,
         false},
    };
    for (const auto& c : cases) {
        for (bool from : {true, false}) {
            wa::isolation().set(from);
            guarded_block g(c.block);
            wa::load_settings(g.data(), unsigned(c.block.size()));
            EXPECT_EQ(wa::isolation().get(), from ? c.from_on : c.from_off) << c.what;
        }
    }
    // Only now is isolation stored as off; its 18 bytes must be the very last ones, which holds
    // while all name lists are empty.
    wa::isolation().set(false);
    collecting_writer w;
    wa::save_settings(&w);
    EXPECT_EQ(bytes(w.out.end() - 18, w.out.end()), isolation_off);
    wa::isolation().set(true);
}

struct load_case {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    bytes block;
    const char* expected;  // plugin_path after loading, starting from "keep"
};
// GoogleTest finds this by the argument's type and prints the label in place of the raw bytes of
// the struct.
void PrintTo(const load_case& c, std::ostream* os) {
    *os << c.what;
}

class SettingLoad : public ::testing::TestWithParam<load_case> {};

TEST_P(SettingLoad, ReadsOnlyWhatFits) {
    const load_case& c = GetParam();
    // No block holds this value, so reading it back means that no plugin_path record was taken.
    wa::plugin_path().set("keep");
    guarded_block g(c.block);
    wa::load_settings(g.data(), unsigned(c.block.size()));
    EXPECT_STREQ(wa::plugin_path().get(), c.expected);
}

// 4+11+4+6 = 25 bytes. A cut at 4 leaves only the name length, and one at 17 leaves two of the
// four bytes of the data length.
const bytes full = record("plugin_path", "C:\\new");

// The lengths miss by little or by much: 12 claimed for a name of 11 bytes, 7 for data of 6. With
// 0xffffffff, adding the 4 bytes already read would wrap to 3 in 32 bits, so a bound checked by
// such a sum would let it pass. Records before the damage still count.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SettingLoad,
    ::testing::Values(
        load_case{"one_byte", bytes(full.begin(), full.begin() + 1), "keep"},
        load_case{"four_bytes", bytes(full.begin(), full.begin() + 4), "keep"},
        load_case{"four_bytes_of_a_huge_name_length", u32(0xffffffffu), "keep"},
        load_case{"name_length_beyond_block", cat({u32(12), text("plugin_path")}), "keep"},
        load_case{"name_length_beyond_a_longer_block", cat({u32(400), record("plugin_path", "x")}),
                  "keep"},
        load_case{"block_cut_inside_data_length", bytes(full.begin(), full.begin() + 17), "keep"},
        load_case{"data_length_beyond_block",
                  cat({u32(11), text("plugin_path"), u32(7), text("C:\\new")}), "keep"},
        load_case{"name_differs_in_case", record("Plugin_Path", "C:\\new"), "keep"},
        load_case{"zero_byte_inside_data", record("plugin_path", std::string("ab\0cd", 5)), "ab"},
        load_case{"zero_byte_inside_name", record(std::string("plugin_path\0z", 13), "C:\\new"),
                  "C:\\new"},
        load_case{"two_records_later_wins",
                  cat({record("plugin_path", "first"), record("plugin_path", "second")}), "second"},
        load_case{"unknown_record_skipped",
                  cat({record("other", "zzz"), record("plugin_path", "C:\\new")}), "C:\\new"},
        load_case{"four_trailing_bytes_ignored", cat({full, text("\x01\x02\x03\x04")}), "C:\\new"},
        load_case{"damaged_second_record_keeps_first",
                  cat({full, u32(11), text("plugin_path"), u32(99)}), "C:\\new"}),
    [](const ::testing::TestParamInfo<load_case>& info) { return std::string(info.param.what); });

TEST(SettingLoad, NullOrEmptyBlockChangesNothing) {
    wa::plugin_path().set("keep");
    // A null block is ignored even with a length that would fit a record; the next call has a
    // valid pointer but no bytes.
    wa::load_settings(nullptr, 19);
    wa::load_settings("", 0);
    EXPECT_STREQ(wa::plugin_path().get(), "keep");
}

}  // namespace
