/*
 * Routes a coded line to a sink or the console, and builds the text that names the plug-in and
 * item. A sink passed to say wins over the default one, and either receives only the code and
 * numbers. Named sinks come back through write_fixed_line, which looks up the rule and prints its
 * fixed text before the naming line.
 */
#include "line_sink.h"

#include <atomic>
#include <cstdio>

#include "host_services.h"

namespace wa {
namespace {
std::atomic<line_sink*> g_default_sink{nullptr};
}  // namespace

void set_default_line_sink(line_sink* sink) {
    g_default_sink.store(sink);
}

void say(line_sink* lines, fixed_line code, std::initializer_list<std::int32_t> args) {
    if (!lines) lines = g_default_sink.load();
    if (lines) {
        lines->say(code, args.begin(), args.size());
        return;
    }
    // No plug-in or item is known here, so a rule without fixed text, such as title_cut, prints
    // nothing.
    const fixed_line_rule& rule = fixed_line_rule_of(code);
    if (rule.text) console_message(rule.severity, rule.text);
}

std::string naming_line(const fixed_line_rule& rule, const std::string& plugin,
                        const std::int32_t* args, std::size_t count, const std::string& item) {
    if (!rule.what) return std::string();
    std::string line = plugin + ": ";
    std::size_t used = 0;
    bool item_said = false;
    for (const char* at = rule.what; *at; ++at) {
        // Any other % is copied as it stands; after a final one, at[1] is the terminator.
        if (at[0] != '%' || (at[1] != 'd' && at[1] != 't' && at[1] != 'i')) {
            line += *at;
            continue;
        }
        ++at;
        if (*at == 'i') {
            line += item.empty() ? std::string("the item") : item;
            item_said = true;
            continue;
        }
        // Only %d and %t use up a number: seek_landed_late with 120 and 10050 gives "resumed 120
        // ms after the seek to 10.050 s in ITEM".
        const std::int32_t value = used < count && args ? args[used] : 0;
        ++used;
        if (*at == 'd') {
            line += std::to_string(value);
        } else {  // milliseconds as seconds, to the millisecond: 10050 -> "10.050"
            // Widened first, so the lowest 32-bit value can be negated. The sign is written apart
            // because -500 has whole seconds of 0 and must read "-0.500".
            const std::int64_t ms = value;
            const std::int64_t whole = (ms < 0 ? -ms : ms);
            char text[32];
            std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "",
                          static_cast<long long>(whole / 1000),
                          static_cast<long long>(whole % 1000));
            line += text;
        }
    }
    // Needs a non-null doing in every rule that has what but no %i.
    if (!item_said && !item.empty()) line += std::string(" while ") + rule.doing + " " + item;
    return line;
}

void write_fixed_line(fixed_line code, const std::int32_t* args, std::size_t count,
                      const std::string& plugin, const std::string& item) {
    const fixed_line_rule& rule = fixed_line_rule_of(code);
    if (rule.text) console_message(rule.severity, rule.text);
    const std::string named = naming_line(rule, plugin, args, count, item);
    if (!named.empty()) console_message(rule.severity, named.c_str());
}

}  // namespace wa
