#include "command_line.h"

namespace zip32 {
namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Splits on blanks. The format has no escapes, so it is read strictly rather
// than guessed at: a double quote may only open a whole token and its closing
// quote must end it, and control characters are refused anywhere (a line
// break may only end the line). An '@' at the start of an unquoted token
// takes the rest of the line: the list file path is unquoted and may hold
// spaces.
std::string tokenize(std::string line, std::vector<Token>& tokens, std::string* atPath,
                     bool& sawAt) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    for (const char c : line)
        if (isControl(c) && c != '\t')
            return "control character in command line";
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '@' && atPath) {
            *atPath = line.substr(i + 1);
            sawAt = true;
            if (atPath->find('"') != std::string::npos)
                return "misplaced quote in command line";
            return {};
        }
        Token token;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
                return "unterminated quote in command line";
            if (close + 1 < n && !isBlank(line[close + 1]))
                return "misplaced quote in command line";
            token.text = line.substr(i + 1, close - i - 1);
            token.quoted = true;
            i = close + 1;
        } else {
            while (i < n && !isBlank(line[i])) {
                if (line[i] == '"')
                    return "misplaced quote in command line";
                token.text.push_back(line[i++]);
            }
        }
        tokens.push_back(std::move(token));
    }
    return {};
}

bool looksLikeOption(const Token& token) {
    return !token.quoted && token.text.size() > 1 && token.text[0] == '-';
}

// Options come first; one after an operand is a misplaced operand, not a
// name to guess about.
std::string splitOptions(const std::vector<Token>& tokens, std::string& options,
                         std::vector<Token>& operands) {
    for (const Token& token : tokens) {
        if (looksLikeOption(token)) {
            if (!operands.empty())
                return "option after an operand: " + token.text;
            options.append(token.text, 1);
            continue;
        }
        operands.push_back(token);
    }
    return {};
}

// Unpacking writes below this folder only, so it must say exactly where that
// is: an absolute path without "." or ".." steps.
std::string checkDestination(const std::string& path) {
    if (path.empty())
        return "no destination folder given";
    if (path[0] != '/')
        return "destination folder is not an absolute path";
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view step(path.data() + start, end - start);
        if (step == "." || step == "..")
            return "destination folder has a . or .. step";
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string parseUnzipCommandLine(const std::string& line, UnzipCommand& command) {
    command = {};
    std::vector<Token> tokens;
    bool sawAt = false;
    if (std::string error = tokenize(line, tokens, nullptr, sawAt); !error.empty())
        return error;
    std::string options;
    std::vector<Token> operands;
    if (std::string error = splitOptions(tokens, options, operands); !error.empty())
        return error;
    for (const char option : options) {
        switch (option) {
            case 'x':
            case 'q':
                break;
            case 'o':
                command.overwrite = true;
                break;
            default:
                return "unknown option -" + std::string(1, option);
        }
    }
    if (operands.empty() || operands[0].text.empty())
        return "no archive given";
    if (operands.size() < 2)
        return "no destination folder given";
    if (std::string error = checkDestination(operands[1].text); !error.empty())
        return error;
    command.archivePath = operands[0].text;
    command.destinationDir = operands[1].text;
    for (size_t k = 2; k < operands.size(); ++k) {
        const std::string& pattern = operands[k].text;
        if (pattern.empty())
            return "empty name pattern";
        // "Every entry" beside other patterns is not a pattern list but a
        // line that lost its shape.
        if (pattern == "*.*" || pattern == "*") {
            if (operands.size() != 3)
                return "extra operand beside " + pattern;
            break;
        }
        command.patterns.push_back(pattern);
    }
    return {};
}

std::string parseZipCommandLine(const std::string& line, ZipCommand& command) {
    command = {};
    std::vector<Token> tokens;
    bool sawAt = false;
    if (std::string error = tokenize(line, tokens, &command.listFilePath, sawAt); !error.empty())
        return error;
    std::string options;
    std::vector<Token> operands;
    if (std::string error = splitOptions(tokens, options, operands); !error.empty())
        return error;
    for (const char option : options) {
        if (option == 'r')
            command.recurse = true;
        else if (option >= '0' && option <= '9')
            command.level = option - '0';
        else
            return "unknown option -" + std::string(1, option);
    }
    if (operands.empty() || operands[0].text.empty())
        return "no archive given";
    if (operands.size() < 2)
        return "no base folder given";
    command.archivePath = operands[0].text;
    command.baseDir = operands[1].text;
    for (size_t k = 2; k < operands.size(); ++k) {
        if (operands[k].text.empty())
            return "empty name to archive";
        command.names.push_back(operands[k].text);
    }
    if (sawAt && command.listFilePath.empty())
        return "no list file after @";
    if (sawAt && !command.names.empty())
        return "extra operand before the list file: " + command.names.front();
    if (!sawAt && command.names.empty())
        return "no files to archive given";
    return {};
}

}  // namespace zip32
