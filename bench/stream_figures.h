// The stream figures' subject: a plug-in of the registry and an item it claims, played as
// often as a round of at least a second needs. Shared by the stream modes of the benchmark.
#pragma once

#include <string>

#include "input_winamp.h"

struct stream_subject {
    wa::inputWinamp* registry = nullptr;
    std::string item;        // UTF-8 path
    std::string dll;         // the claiming plug-in's file name
    wa::plugin_claim claim;  // keeps the plug-in loaded while the figures run
    bool uses_output = false, has_pull = false;
    int asked_bits = 24;          // what a direct read asks first, as the session does
    int repeats = 1;              // plays of the item per round
    double bytes_per_second = 0;  // of the item's PCM as Play gives it

    // Finds the plug-in claiming path and plays the item once driven directly, to learn its
    // format and how many plays make a round. False when no plug-in plays it.
    bool prepare(wa::inputWinamp* registry, const std::string& path);
    // The same with a plug-in the caller loaded and keeps loaded, for a registry that has
    // none of its own in this process (isolation on); no claim is held.
    bool prepare_with(wa::inputWinamp* registry, wa::winamp_input_plug* plugin,
                      const std::string& path);
};

// Which figures a subject's rounds print, each with _min and _max, and only where it
// applies: Play needs a plug-in that uses its output, direct reading one with the exports.
namespace stream_figures {
enum : unsigned {
    play = 1,         // bridge_vs_direct, service_vs_direct
    pull = 2,         // pull_vs_direct
    host_decode = 4,  // item_decode_vs_direct
    all = 7,
    service = 8,  // service_vs_direct alone (the player plays nothing with isolation on)
    // The decoder service on the item's own route (direct reading when the plug-in has it,
    // else Play) with isolation on over the same with it off. Needs a subject prepared with
    // the registry's claim: each round lets it go for the two reloads.
    isolated = 16,
};
}
// service_name: the name the service's ratio is printed under; isolated_name the same for
// the isolated figure.
void print_subject_figures(stream_subject& s, unsigned figures,
                           const char* service_name = "service_vs_direct",
                           const char* isolated_name = "isolated_item_vs_in_process");

// Turns isolation on or off; the switch takes effect at the reload this makes. False when
// the registry refused the reload.
bool isolate(wa::inputWinamp* registry, bool on);
// With isolation on: whether the item's plug-in runs in plug-in hosts, that is a plug-in
// claims the item's extension but none of this process does (without winamp_plugin_host.exe
// beside the program the registry falls back to this process).
bool plugins_isolated(wa::inputWinamp* registry, const std::string& item);
// Why the plug-ins do not run in plug-in hosts, for the line of a figure left out.
const char* why_not_isolated();

// The file name of the plug-in of this process that claims the item, or words for none.
std::string claiming_plugin(wa::inputWinamp* registry, const std::string& item);

// bench stream --item FILE: every stream figure for the item and the plug-in claiming it,
// isolated_item_vs_in_process included.
void print_item_stream_figures(const char* item);
