// Splitting a line of a test or benchmark description into its words.
#include "tests/support/tokenize.h"

#include <cstdlib>

// Scans with one index; a word ends only at a blank met outside quotes, so a"b c"d gives the
// single word ab cd.
std::vector<std::string> tokenize(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i >= line.size())
            break;
        std::string tok;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] != '"') {
                tok += line[i++];
                continue;
            }
            i++;
            while (i < line.size() && line[i] != '"') {
                char c = line[i++];
                // A backslash that is the line's last character is kept as itself.
                if (c != '\\' || i >= line.size()) {
                    tok += c;
                    continue;
                }
                char e = line[i++];
                switch (e) {
                case 't': tok += '\t'; break;
                case 'n': tok += '\n'; break;
                case 'r': tok += '\r'; break;
                case '0': tok += '\0'; break;
                case 'x':
                    // strtol reads only the hexadecimal digits that begin the next two characters,
                    // so "\x4z" adds byte 4 and "\xzz" adds byte 0.
                    tok += static_cast<char>(strtol(line.substr(i, 2).c_str(), nullptr, 16));
                    i += 2;
                    break;
                default: tok += e; break;
                }
            }
            // For an unclosed quote this steps past the line's end, which ends every loop.
            i++; // closing quote
        }
        // A word of just "" is kept as an empty word.
        out.push_back(tok);
    }
    return out;
}
