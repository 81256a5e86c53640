#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/windows_command_line.hpp"

namespace orvella::platform {
namespace {

// Splits a command line the way the Microsoft C runtime does for the
// arguments after the program name, so that quoting can be checked by a
// round trip as well as by its exact text.
std::vector<std::string> split_like_the_c_runtime(const std::string& line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    // The program name: up to the closing quote, or to the first blank.
    std::string program;
    if (!line.empty() && line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        program = line.substr(1, close - 1);
        i = close == std::string::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            program.push_back(line[i++]);
        }
    }
    args.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i == line.size()) {
            return args;
        }
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg.push_back('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg.push_back('"');  // "" inside quotes is one literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
                    arg.push_back(line[i++]);
                }
            }
        }
        args.push_back(arg);
    }
}

struct SplitCase {
    std::string line;
    std::vector<std::string> args;
};

TEST(WindowsCommandLine, ReferenceSplitterFollowsTheDocumentedExamples)
{
    // The examples of Microsoft's "Parsing C++ command-line arguments".
    for (const auto& c : std::vector<SplitCase>{
             {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
             {R"(p a\\b d"e f"g h)", {"p", R"(a\\b)", "de fg", "h"}},
             {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
             {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
             {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
             {R"("C:\Program Files\x.exe" y)", {R"(C:\Program Files\x.exe)", "y"}},
         }) {
        EXPECT_EQ(split_like_the_c_runtime(c.line), c.args) << c.line;
    }
}

struct QuoteCase {
    const char* name;
    std::vector<std::string> argv;
    std::string line;
};

TEST(WindowsCommandLine, QuotesEachArgumentSoItComesBackWhole)
{
    const std::vector<QuoteCase> cases{
        {"plain words stay bare",
         {"C:\\ffmpeg\\ffmpeg.exe", "-i", "http://h/live.flv?a=1&b=2"},
         "C:\\ffmpeg\\ffmpeg.exe -i http://h/live.flv?a=1&b=2"},
        {"empty argument", {"ffmpeg.exe", "", "x"}, "ffmpeg.exe \"\" x"},
        {"spaces and tabs", {"ffmpeg.exe", "a b", "c\td"}, "ffmpeg.exe \"a b\" \"c\td\""},
        {"embedded quotes", {"ffmpeg.exe", "say \"hi\"", "\""}, R"(ffmpeg.exe "say \"hi\"" "\"")"},
        {"backslashes before a quote", {"ffmpeg.exe", R"(a\"b)", R"(a\\"b)"}, R"(ffmpeg.exe "a\\\"b" "a\\\\\"b")"},
        {"backslashes elsewhere are literal",
         {"ffmpeg.exe", R"(C:\dir\file.ts)", R"(\\server\share)"},
         R"(ffmpeg.exe C:\dir\file.ts \\server\share)"},
        {"trailing backslash unquoted", {"ffmpeg.exe", R"(C:\dir\)"}, R"(ffmpeg.exe C:\dir\)"},
        {"trailing backslashes in a quoted argument",
         {"ffmpeg.exe", R"(C:\my dir\)", R"(x y\\)"},
         R"(ffmpeg.exe "C:\my dir\\" "x y\\\\")"},
        {"program path with a space",
         {R"(C:\Program Files\Orvella\ffmpeg.exe)", "-y"},
         R"("C:\Program Files\Orvella\ffmpeg.exe" -y)"},
        {"program path ending in a backslash is not escaped", {R"(C:\a b\)", "x"}, R"("C:\a b\" x)"},
        {"line end and vertical tab are quoted", {"p", "a\nb", "a\vb"}, "p \"a\nb\" \"a\vb\""},
        {"non-ASCII text passes through", {"p", "ünï cødé", "日本"}, "p \"ünï cødé\" 日本"},
        {"shell characters mean nothing", {"p", "%PATH%", "a&b|c", "^"}, "p %PATH% a&b|c ^"},
    };
    for (const auto& c : cases) {
        const auto line = windows_command_line(c.argv);
        ASSERT_TRUE(line.ok()) << c.name << ": " << line.error().message;
        EXPECT_EQ(line.value(), c.line) << c.name;
        EXPECT_EQ(split_like_the_c_runtime(line.value()), c.argv) << c.name;
    }
}

TEST(WindowsCommandLine, RefusesWhatNoCommandLineCanCarry)
{
    for (const auto& argv :
         std::vector<std::vector<std::string>>{{}, {""}, {"C:\\a\"b.exe"}, {"p", std::string("a\0b", 3)}}) {
        const auto line = windows_command_line(argv);
        EXPECT_FALSE(line.ok()) << (argv.empty() ? "(empty)" : argv.front());
        if (!line.ok()) {
            EXPECT_EQ(line.error().code, std::make_error_code(std::errc::invalid_argument));
        }
    }
}

}  // namespace
}  // namespace orvella::platform
