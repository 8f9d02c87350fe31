// How a plug-in's tag answers are read: a count "3/12" split into number and total, and a
// length in milliseconds. Pure text work: no Win32 here.
#pragma once

#include <string>

namespace wa {

// The text without the spaces and tabs at either end.
std::string trimmed(const std::string& text);

// "3/12": the number before the first '/' and the total after it, each trimmed; either may
// be empty ("/12", "3", "3/"), and the total keeps any later '/'.
struct split_count {
    std::string number;
    std::string total;
};
split_count split_tag_count(const std::string& value);

// A tagged length in milliseconds: digits only (spaces and tabs around them allowed),
// above 0 and within an int; else 0.
int tagged_length_ms(const std::string& value);

}  // namespace wa
