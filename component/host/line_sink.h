// Where the component's own lines about one decode or lookup go (fixed_lines.h). In the
// player they go to the console, each followed by the line naming the plug-in and the item;
// in a plug-in host they go to the player as codes. Any thread may say a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "fixed_lines.h"

namespace wa {

class line_sink {
public:
    virtual ~line_sink() = default;
    // args: the code's numbers, as many as its rule takes.
    virtual void say(fixed_line code, const std::int32_t* args, std::size_t count) = 0;
};

// Says code on lines; with no sink, on the process's default one (set_default_line_sink),
// else as the fixed text alone on the console.
void say(line_sink* lines, fixed_line code, std::initializer_list<std::int32_t> args = {});
inline void say(const std::shared_ptr<line_sink>& lines, fixed_line code,
                std::initializer_list<std::int32_t> args = {}) {
    say(lines.get(), code, args);
}

// The sink lines go to when none is given: a plug-in host sends them all to the player.
// Set before any line is said; null restores the console.
void set_default_line_sink(line_sink* sink);

// "in_x.dll: getData gave 9 bytes where 4 were asked while decoding ITEM"; without an item,
// the words up to it. Empty for a rule without a naming line. Numbers the rule does not take
// are ignored; missing ones read 0.
std::string naming_line(const fixed_line_rule& rule, const std::string& plugin,
                        const std::int32_t* args, std::size_t count, const std::string& item);

// Writes the code's lines to the console: the fixed text, then the naming line.
void write_fixed_line(fixed_line code, const std::int32_t* args, std::size_t count,
                      const std::string& plugin, const std::string& item);

// The lines of one plug-in's work on one item, on the console.
class named_lines final : public line_sink {
public:
    named_lines(std::string plugin_file, std::string item)
        : plugin_(std::move(plugin_file)), item_(std::move(item)) {}
    void say(fixed_line code, const std::int32_t* args, std::size_t count) override {
        write_fixed_line(code, args, count, plugin_, item_);
    }

private:
    const std::string plugin_;
    const std::string item_;
};

}  // namespace wa
