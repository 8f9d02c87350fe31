// The stored block's bytes on their own: the pieces a record is written in, and how much
// of a block the reader takes.
#include "setting_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct pieces {
    std::vector<std::string> parts;
    static void sink(const void* data, std::size_t length, void* context) {
        static_cast<pieces*>(context)->parts.emplace_back(static_cast<const char*>(data), length);
    }
    std::string joined() const {
        std::string all;
        for (const std::string& p : parts) all += p;
        return all;
    }
};

std::string u32(std::uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

TEST(SettingBlockCodec, RecordIsWrittenInFourPiecesLeavingOutEmptyOnes) {
    pieces full;
    ASSERT_TRUE(wa::write_setting_record("ab", 2, "xyz", 3, pieces::sink, &full));
    EXPECT_EQ(full.parts, (std::vector<std::string>{u32(2), "ab", u32(3), "xyz"}));

    pieces empty_data;
    ASSERT_TRUE(wa::write_setting_record("ab", 2, nullptr, 0, pieces::sink, &empty_data));
    EXPECT_EQ(empty_data.parts, (std::vector<std::string>{u32(2), "ab", u32(0)}));
}

struct visited {
    std::vector<std::string> names, values;
    static void visit(const wa::setting_record& r, void* context) {
        auto* v = static_cast<visited*>(context);
        v->names.emplace_back(reinterpret_cast<const char*>(r.name), r.name_length);
        v->values.emplace_back(reinterpret_cast<const char*>(r.data), r.data_length);
    }
};

TEST(SettingBlockCodec, ReaderAnswersTheBytesOfTheRecordsItVisited) {
    const std::string first = u32(3) + std::string("a\0b", 3) + u32(1) + "x";
    struct block_case {
        std::string block;
        std::size_t taken;
        std::size_t records;
    } cases[] = {
        {first, first.size(), 1},
        {first + "1234", first.size(), 1},                 // up to 4 trailing bytes are ignored
        {first + u32(9) + "short", first.size(), 1},       // a name running past the end
        {first + u32(0) + u32(2) + "v", first.size(), 1},  // data running past the end
        {first + u32(0) + u32(0), first.size() + 8, 2},    // an empty name and empty data
        {"1234", 0, 0},
    };
    for (const block_case& c : cases) {
        visited v;
        EXPECT_EQ(wa::read_setting_block(c.block.data(), c.block.size(), visited::visit, &v),
                  c.taken);
        ASSERT_EQ(v.names.size(), c.records);
        if (c.records == 0) continue;
        EXPECT_EQ(v.names[0], "a");  // the name is cut at its zero byte
        EXPECT_EQ(v.values[0], "x");
    }
}

}  // namespace
