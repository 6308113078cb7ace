/*
 * Turns one command line into an unzip or a zip command. tokenize splits the line into
 * blank-separated tokens, joining quoted spans into them, and, for zip only, stops at an '@' that
 * starts a token and keeps the rest of the line as the list file path. Each parser then reads the
 * unquoted '-' tokens that come before the first operand as option letters, and every other token
 * as an operand: the archive, then the destination or base folder, then name patterns or names.
 * Both reset command first, so no field survives from an earlier call, and both return an empty
 * string on success or a one-line reason.
 */
#include "commandline.h"

namespace kelvarro::zip {
namespace {

// quoted is set when any part of the token came from a quoted span; such a token is never read as
// an option.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits on blanks; a double quote opens a span that runs to the next quote
// (no escapes, as Windows paths never need them). An '@' at the start of an
// unquoted token takes the rest of the line: the list file path is unquoted
// and may hold spaces.
std::string tokenize(const std::string& line, std::vector<Token>& tokens, std::string* atPath,
                     bool& sawAt) {
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // This is only reached at the start of a token, so an '@' inside a token is an ordinary
        // character. With atPath null, as the unzip parser passes it, '@' never starts a list
        // path. Nothing after the '@' is split into tokens, and quotes in the path are kept as
        // they are.
        if (c == '@' && atPath) {
            size_t end = n;
            // The bound end > i + 1 stops the trimming at the '@' itself, so a lone "@" gives an
            // empty path rather than a negative length; parseZipCommandLine reports that empty
            // path.
            while (end > i + 1 && (line[end - 1] == '\r' || line[end - 1] == '\n'))
                --end;
            *atPath = line.substr(i + 1, end - i - 1);
            sawAt = true;
            return {};
        }
        Token token;
        // A quoted span joins the text on either side of it into one token: a"b c"d gives the
        // single token "ab cd", marked quoted.
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') {
            if (line[i] == '"') {
                const size_t close = line.find('"', i + 1);
                if (close == std::string::npos)
                    return "unterminated quote in command line";
                token.text.append(line, i + 1, close - i - 1);
                token.quoted = true;
                i = close + 1;
            } else {
                token.text.push_back(line[i++]);
            }
        }
        tokens.push_back(std::move(token));
    }
    return {};
}

// A bare "-" is an operand, and so is "-x" written in quotes.
bool isOption(const Token& token) {
    return !token.quoted && token.text.size() > 1 && token.text[0] == '-';
}

}  // namespace

std::string parseUnzipCommandLine(const std::string& line, UnzipCommand& command) {
    command = {};
    std::vector<Token> tokens;
    bool sawAt = false;
    if (std::string error = tokenize(line, tokens, nullptr, sawAt); !error.empty())
        return error;
    std::vector<std::string> operands;
    for (const Token& token : tokens) {
        // Options are only taken before the first operand. A later "-o" becomes an operand, here a
        // name pattern. Letters may share a token: -xo acts like -x -o.
        if (operands.empty() && isOption(token)) {
            for (size_t k = 1; k < token.text.size(); ++k) {
                switch (token.text[k]) {
                    case 'x':
                    case 'q':
                        break;
                    case 'o':
                        command.overwrite = true;
                        break;
                    default:
                        return "unknown option -" + std::string(1, token.text[k]);
                }
            }
            continue;
        }
        operands.push_back(token.text);
    }
    if (operands.empty() || operands[0].empty())
        return "no archive given";
    // A quoted "" destination is refused here as well.
    if (operands.size() < 2 || operands[1].empty())
        return "no destination folder given";
    command.archivePath = operands[0];
    command.destinationDir = operands[1];
    for (size_t k = 2; k < operands.size(); ++k) {
        // "*" or "*.*" means every entry: it drops the patterns before it and ignores every
        // operand after it. For example, "a.zip d x *" leaves patterns empty.
        if (operands[k] == "*.*" || operands[k] == "*") {
            command.patterns.clear();
            break;
        }
        command.patterns.push_back(operands[k]);
    }
    return {};
}

std::string parseZipCommandLine(const std::string& line, ZipCommand& command) {
    command = {};
    std::vector<Token> tokens;
    bool sawAt = false;
    if (std::string error = tokenize(line, tokens, &command.listFilePath, sawAt); !error.empty())
        return error;
    std::vector<std::string> operands;
    for (const Token& token : tokens) {
        if (operands.empty() && isOption(token)) {
            for (size_t k = 1; k < token.text.size(); ++k) {
                const char c = token.text[k];
                // Digits set the level and the last one wins, so -95 gives level 5.
                if (c == 'r')
                    command.recurse = true;
                else if (c >= '0' && c <= '9')
                    command.level = c - '0';
                else
                    return "unknown option -" + std::string(1, c);
            }
            continue;
        }
        operands.push_back(token.text);
    }
    if (operands.empty() || operands[0].empty())
        return "no archive given";
    if (operands.size() < 2)
        return "no base folder given";
    command.archivePath = operands[0];
    command.baseDir = operands[1];
    // Names keep empty strings that come from "" operands.
    command.names.assign(operands.begin() + 2, operands.end());
    if (sawAt && command.listFilePath.empty())
        return "no list file after @";
    if (!sawAt && command.names.empty())
        return "no files to archive given";
    return {};
}

}  // namespace kelvarro::zip
