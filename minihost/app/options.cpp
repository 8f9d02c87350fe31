// Command-line parsing: global options may stand anywhere, "--" ends the options, and
// "--name value" and "--name=value" are both accepted.
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace app {
namespace {

// Converts the whole text or refuses it: `*out` is written only on success, so the caller's
// default stands on failure. "2.5" gives 2.5, while "5s" fails because strtod stops one character
// before the end. Zero is accepted here; an option that needs more than zero adds its own test, as
// --http-timeout does.
bool parse_seconds(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would make a good number look bad.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // A number too large for a double, such as "1e999", is caught by errno, and trailing text by
    // the end pointer.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    // strtod also reads "inf" and "nan" as complete numbers without touching errno, so they have
    // to be refused separately.
    if (!std::isfinite(v) || v < 0.0) return false;
    *out = v;
    return true;
}

// Names the component keeps in a list are at most this many characters long.
constexpr size_t max_list_name = 255;

// File names compare as the component compares them: ASCII letters without case.
bool same_file_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only bytes in the ASCII range change. The bytes of a multi-byte UTF-8 character are all
        // 0x80 or above, so accented letters are compared exactly, case included.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Matches the exact lower-case word and leaves `*out` alone when there is no match. command::none
// has no word, so it cannot be asked for.
bool command_from(const std::string& word, command* out) {
    if (word == "plugins")
        *out = command::plugins;
    else if (word == "info")
        *out = command::info;
    else if (word == "decode")
        *out = command::decode;
    else if (word == "page")
        *out = command::page;
    else if (word == "help")
        *out = command::help;
    else
        return false;
    return true;
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t characters(const std::string& text) {
    // The limit on names is in characters, not bytes: "é" is the two bytes C3 A9, and only C3 is
    // counted because A9 has the form 10xxxxxx.
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The names of a list option's value, separated by `separator` (a zero byte, which no
// argument holds, for an option of one name); false with a message when one could not be
// stored (empty, or longer than the component keeps).
bool split_names(const std::string& option, const std::string& value, char separator,
                 bool extensions, std::vector<std::string>* out, std::string* error) {
    // Starting from an empty list means that a second --order or --exclude replaces the first
    // instead of adding to it.
    out->clear();
    for (size_t start = 0;;) {
        // Worked example: ".mp3;wav" with ';' finds end = 4 and stores "mp3", then start = 5 finds
        // no separator and stores "wav" as the last name. With '\0' as the separator nothing is
        // found, so the whole value is one name, commas and semicolons included.
        const size_t end = value.find(separator, start);
        std::string name = value.substr(start, end == std::string::npos ? end : end - start);
        // An extension is stored as the component matches it, without its dot.
        if (extensions && !name.empty() && name[0] == '.') name.erase(0, 1);
        // Tested after the dot is removed, so a lone "." counts as empty too. A trailing separator
        // also ends here: for "mp3;" start becomes 4, the size of the text, where substr is still
        // valid and gives an empty string.
        if (name.empty()) {
            *error = option + " needs " + (extensions ? "extensions" : "file names") +
                     ", none of them empty, not '" + value + "'";
            return false;
        }
        // Exactly 255 characters pass. The message reports the count without the leading dot,
        // since that is what would be stored.
        if (characters(name) > max_list_name) {
            *error = option + ": a name is longer than " + std::to_string(max_list_name) +
                     " characters (" + std::to_string(characters(name)) + ")";
            return false;
        }
        // Names are added as they are checked, so `out` may hold the earlier ones when a later one
        // fails; the caller drops its whole options object in that case.
        out->push_back(name);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

}  // namespace

// Works in two passes: the loop sorts arguments into option fields and plain words, then the
// checks below test combinations that depend on the command, which may come after its options.
// Everything is gathered in a local `o` and copied to `*out` only on success, so a failed parse
// leaves the caller's options unchanged.
bool parse_options(const std::vector<std::string>& args, options* out, std::string* error) {
    options o;
    std::vector<std::string> words;
    bool help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // Everything after "--" is a plain word, even when it begins with a dash, which is how
            // an item named "-x.mp3" can be given.
            words.insert(words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // A lone "-" and an empty argument are too short to be options and are kept as words.
        if (a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool has_value = false;
        size_t eq = a.find('=');
        // Only the first '=' splits, so a value may contain more of them: "--plugins=a=b" gives
        // the value "a=b". Short options are not split, so "-q=1" stays whole and ends as an
        // unknown option.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        // Gives the value after '=' if there was one, else consumes the next argument by advancing
        // the loop's own `i`, so that argument is not parsed again. The next argument is taken
        // even if it starts with a dash. Call it once per option, because a second call would
        // swallow another argument.
        auto take_value = [&](std::string* v) {
            if (has_value) {
                *v = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        // Refuses "--json=1" and the like; without this check the attached value would be dropped
        // silently.
        auto no_value = [&]() {
            if (!has_value) return true;
            *error = name + " takes no value";
            return false;
        };
        std::string v;
        if (name == "--help" || name == "-h") {
            if (!no_value()) return false;
            help = true;
        } else if (name == "--float") {
            if (!no_value()) return false;
            o.float_output = true;
        } else if (name == "--bits") {
            if (!take_value(&v)) return false;
            if (v != "16" && v != "24" && v != "32") {
                *error = "--bits needs 16, 24 or 32, not '" + v + "'";
                return false;
            }
            // The text is already known to be 16, 24 or 32, so atoi cannot fail here.
            o.bits = static_cast<unsigned>(std::atoi(v.c_str()));
            // Records that the option was given, because the value alone cannot tell an explicit
            // "--bits 16" from the default, and the checks below refuse both "info --bits 16" and
            // "--bits 16 --float".
            o.has_bits = true;
        } else if (name == "--isolation") {
            if (!take_value(&v)) return false;
            if (v != "on" && v != "off") {
                *error = "--isolation needs on or off, not '" + v + "'";
                return false;
            }
            o.isolation = v == "on";
            o.has_isolation = true;
        } else if (name == "--disable" || name == "--enable" || name == "--direct-read-off") {
            if (!take_value(&v)) return false;
            std::vector<std::string> one;
            // These options take one name each time and pile up when repeated. split_names is used
            // for its checks on empty and overlong names; on success `one` holds exactly one
            // entry.
            if (!split_names(name, v, '\0', false, &one, error)) return false;
            (name == "--disable"  ? o.disable
             : name == "--enable" ? o.enable
                                  : o.direct_read_off)
                .push_back(one[0]);
        } else if (name == "--order") {
            if (!take_value(&v)) return false;
            // The position in the list carries meaning, first wins, so the names are kept in the
            // order given and duplicates are not removed.
            if (!split_names(name, v, ',', false, &o.order, error)) return false;
            o.has_order = true;
        } else if (name == "--exclude") {
            if (!take_value(&v)) return false;
            if (!split_names(name, v, ';', true, &o.exclude, error)) return false;
            o.has_exclude = true;
        } else if (name == "--json") {
            if (!no_value()) return false;
            o.json = true;
        } else if (name == "--http-timeout") {
            if (!take_value(&v)) return false;
            // The fetch's deadline counts milliseconds in 32 bits; a day is plenty.
            if (!parse_seconds(v, &o.http_timeout_seconds) || o.http_timeout_seconds <= 0.0 ||
                o.http_timeout_seconds > 86400.0) {
                *error = "--http-timeout needs a number of seconds above 0 (at most 86400), not '" +
                         v + "'";
                return false;
            }
        } else if (name == "--quiet" || name == "-q") {
            if (!no_value()) return false;
            o.quiet = true;
        } else if (name == "--start") {
            if (!take_value(&v)) return false;
            if (!parse_seconds(v, &o.start_seconds)) {
                *error = "--start needs a number of seconds, 0 or more, not '" + v + "'";
                return false;
            }
            o.has_start = true;
        } else if (name == "--seconds") {
            if (!take_value(&v)) return false;
            if (!parse_seconds(v, &o.page_seconds)) {
                *error = "--seconds needs a number of seconds, 0 or more, not '" + v + "'";
                return false;
            }
            o.has_page_seconds = true;
        } else if (name == "--component" || name == "--plugins" || name == "--settings") {
            if (!take_value(&v)) return false;
            // An empty string in these fields means that the option was not given, so an explicit
            // empty value is refused rather than being taken for the default.
            if (v.empty()) {
                *error = name + " needs a non-empty value";
                return false;
            }
            (name == "--component" ? o.component
             : name == "--plugins" ? o.plugins
                                   : o.settings) = v;
        } else {
            *error = "unknown option '" + a + "' (see --help)";
            return false;
        }
    }

    // Checked after the loop because the two options may come in either order. Case is ignored, so
    // "--disable IN_X.dll --enable in_x.dll" is a conflict.
    for (const std::string& d : o.disable)
        for (const std::string& e : o.enable)
            if (same_file_name(d, e)) {
                *error = "--disable and --enable both name " + d;
                return false;
            }

    // Help wins over a missing or unknown command, but only after every option has parsed: "--help
    // --bogus" still reports the unknown option.
    if (help) {
        o.cmd = command::help;
        *out = o;
        return true;
    }
    // From here on words[0] exists, and the checks below rely on that.
    if (words.empty()) {
        *error = "no command given (see --help)";
        return false;
    }
    if (!command_from(words[0], &o.cmd)) {
        *error = "unknown command '" + words[0] + "' (see --help)";
        return false;
    }
    // info takes any number of items after its first.
    size_t wanted = o.cmd == command::info ? 2 : o.cmd == command::decode ? 3 : 1;
    // `wanted` counts the command word itself. With at least one word present, only info (2) and
    // decode (3) can fall short, which is why the message chooses between just those two.
    if (words.size() < wanted) {
        *error =
            o.cmd == command::info ? "info needs an ITEM" : "decode needs an ITEM and an OUT.wav";
        return false;
    }
    // words[wanted] is the first surplus word: for "page x y", wanted is 1 and the message names
    // "x".
    if (words.size() > wanted && o.cmd != command::info) {
        *error = "unexpected argument '" + words[wanted] + "' (see --help)";
        return false;
    }
    // When several of these options are given, only the first in the order --float, --bits,
    // --start is named.
    if (o.cmd != command::decode && (o.float_output || o.has_bits || o.has_start)) {
        *error = std::string(o.float_output ? "--float"
                             : o.has_bits   ? "--bits"
                                            : "--start") +
                 " only applies to decode";
        return false;
    }
    // Reached only for decode, since the check above has already turned away the other commands.
    if (o.float_output && o.has_bits) {
        *error = "--bits and --float cannot be given together (float samples are 32-bit)";
        return false;
    }
    if (o.cmd != command::info && o.json) {
        *error = "--json only applies to info";
        return false;
    }
    if (o.cmd != command::page && o.has_page_seconds) {
        *error = "--seconds only applies to page";
        return false;
    }
    // words[0] is the command, so the items start at index 1; the length check above guarantees at
    // least one, which main.cpp counts on.
    if (o.cmd == command::info) o.items.assign(words.begin() + 1, words.end());
    if (o.cmd == command::decode) {
        o.items = {words[1]};
        o.output = words[2];
    }
    *out = o;
    return true;
}

// Returns one string literal with static lifetime, so the caller must not free it. The defaults
// and limits quoted in it, such as 60 seconds and 16-bit PCM, are plain text and have to be
// changed together with the fields in options.h and the checks above.
const char* usage_text() {
    return "Usage: corvidhall_host [options] COMMAND [arguments]\n"
           "\n"
           "Loads the component input_winamp.dll the way the player does and drives the\n"
           "Winamp input plug-ins it finds.\n"
           "\n"
           "Commands:\n"
           "  plugins                 list the plug-ins as the preferences page shows them, in\n"
           "                          the order that decides which one claims an item: state,\n"
           "                          name, file name, extensions, seek and output; then, for\n"
           "                          each extension more than one loaded plug-in claims, the\n"
           "                          one that wins\n"
           "  info ITEM [ITEM...]     show every field the plug-in gave for each item (title,\n"
           "                          tags, length, codec and other technical fields), the\n"
           "                          items' blocks separated by an empty line; a value's\n"
           "                          further lines are indented by two spaces. An item that\n"
           "                          fails gets its line on stderr and the next is read.\n"
           "      --json              print one JSON object per item instead, one per line\n"
           "  decode ITEM OUT.wav     decode the item to a WAV file (16-bit PCM by default)\n"
           "      --bits 16|24|32     PCM width; 24 and 32 bits are written as\n"
           "                          WAVE_FORMAT_EXTENSIBLE\n"
           "      --float             write 32-bit float samples instead (not with --bits)\n"
           "      --start SECONDS     begin at this position, to the exact sample; the summary says\n"
           "                          when the plug-in could not land there\n"
           "  page                    show the preferences page in a window until it is closed\n"
           "      --seconds N         close it by itself after N seconds\n"
           "  help                    show this text\n"
           "\n"
           "ITEM is a local file or an http:// address. An http:// item is fetched with at\n"
           "most 10 redirects and within a time limit (see --http-timeout).\n"
           "\n"
           "Options:\n"
           "  --plugins DIR           plug-in folder to use; it is handed to the component as\n"
           "                          its stored setting and is remembered for later runs\n"
           "  --isolation on|off      run each plug-in in a process of its own, or in this\n"
           "                          program's; handed over and remembered like --plugins\n"
           "  --disable FILE          do not load this plug-in (its file name, as in_x.dll);\n"
           "                          may be given more than once\n"
           "  --enable FILE           load a plug-in that was disabled again; may be given\n"
           "                          more than once\n"
           "  --order FILE,FILE,...   these plug-ins first, in this order, where two claim one\n"
           "                          extension; the others follow by file name\n"
           "  --direct-read-off FILE  decode this plug-in through Play even though it can be\n"
           "                          read directly; may be given more than once\n"
           "  --exclude EXT;EXT       extensions left to the player: no plug-in is asked for\n"
           "                          them (with or without the dot)\n"
           "                          Each of these five edits its record of the stored\n"
           "                          settings and is remembered like --plugins.\n"
           "  --component DLL         the component to load (default: beside this program)\n"
           "  --settings FILE         settings file (default: corvidhall_host.cfg beside this\n"
           "                          program)\n"
           "  --http-timeout S        time limit for fetching one http:// item, redirects\n"
           "                          included (default 60 seconds)\n"
           "  --quiet, -q             no progress bar\n"
           "  --help, -h              show this text\n"
           "\n"
           "Exit codes:\n"
           "  0  success\n"
           "  1  bad command line (a value that cannot be stored included)\n"
           "  2  the component could not be loaded or lacks a service\n"
           "  3  the item is missing, no plug-in claims it, its extension is excluded,\n"
           "     or it could not be opened\n"
           "  4  decoding failed part-way (no output file is left behind)\n"
           "  5  the output file could not be written (no output file is left behind)\n"
           "  6  the page cannot be seen: no display (Wine's null display driver)\n"
           "  7  internal error of this program\n"
           "  8  info: the plug-in gave no information (no title, no length, no tag)\n"
           "  9  a fault ended the program (with isolation off, a plug-in's crash takes the\n"
           "     program with it); no output file is left behind\n"
           "info of several items exits with 0 when every item was read, else with the code\n"
           "of the first item that failed.\n";
}

}  // namespace app
