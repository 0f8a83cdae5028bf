// Splitting a line of a test or benchmark description into its words.
#pragma once

#include <string>
#include <vector>

// Splits a line into words at blanks (spaces and TABs). Inside "...", which
// may stand anywhere in a word, blanks belong to the word and the escapes
// \" \\ \t \n \r \0 and \xNN (two hexadecimal digits) are understood; any
// other escaped character stands for itself. The quotes themselves are not
// part of the word.
std::vector<std::string> tokenize(const std::string &line);
