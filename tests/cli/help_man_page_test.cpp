// The usage text (--help) and the manual page zel-unlocker-cli.1 are written
// by hand for different readers, so neither is made from the other; this test
// holds them to the same facts: the commands with their arguments, the
// options with theirs, the duration units, the exit statuses and the removal
// failure messages.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "cli/CliArguments.h"

namespace {

using Words = std::set<std::string>;

std::string ReadManPage() {
    std::ifstream in(ZEL_CLI_MAN_PAGE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of the help text's section that starts with the line `title`,
// up to the next empty line.
std::vector<std::string> HelpSection(const std::string& title) {
    const std::vector<std::string> lines = Lines(HelpText().toStdString());
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : lines) {
        if (inside && line.empty()) break;
        if (inside) section.push_back(line);
        if (line == title) inside = true;
    }
    return section;
}

// The lines of the manual page's section .SH `title`, with the page's
// escaped hyphens ("\-") made plain.
std::vector<std::string> ManSection(const std::string& title) {
    std::vector<std::string> section;
    bool inside = false;
    for (std::string line : Lines(ReadManPage())) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + title;
            continue;
        }
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
        if (inside) section.push_back(line);
    }
    return section;
}

// The words of `line`, split at blanks, commas, quotes and "|", without a
// trailing "..." (a repeated argument).
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    static const std::regex kWord(R"([^\s,"|]+)");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kWord);
         it != std::sregex_iterator(); ++it) {
        std::string word = it->str();
        if (word.ends_with("...")) word.resize(word.size() - 3);
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

// Help lines such as "  locks DATABASE   list the person locks": the words
// before the gap of two or more blanks.
Words HelpEntryWords(const std::string& title) {
    Words words;
    for (const std::string& line : HelpSection(title)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start != 2) continue;  // a description's continuation line
        const std::size_t gap = line.find("  ", start);
        for (const std::string& word : Split(line.substr(start, gap - start))) words.insert(word);
    }
    return words;
}

// Manual page entries: the line after each ".TP" of the section, such as
// ".BI --older-than \" DURATION\"", without its font macro.
Words ManEntryWords(const std::string& title) {
    Words words;
    const std::vector<std::string> lines = ManSection(title);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        std::vector<std::string> entry = Split(lines[i + 1]);
        if (!entry.empty() && entry.front().front() == '.') entry.erase(entry.begin());
        words.insert(entry.begin(), entry.end());
    }
    return words;
}

TEST(HelpAndManPage, NameTheSameCommandsAndArguments) {
    EXPECT_EQ(HelpEntryWords("Commands:"), ManEntryWords("COMMANDS"));
}

TEST(HelpAndManPage, NameTheSameOptionsAndArguments) {
    EXPECT_EQ(HelpEntryWords("Options:"), ManEntryWords("OPTIONS"));
}

TEST(HelpAndManPage, NameTheSameExitStatuses) {
    Words help;
    for (const std::string& line : Lines(HelpText().toStdString())) {
        static const std::regex kStatus(R"((?:^|[ ,:])([0-9]) (?:success|failure|usage))");
        for (auto it = std::sregex_iterator(line.begin(), line.end(), kStatus);
             it != std::sregex_iterator(); ++it) {
            help.insert((*it)[1].str());
        }
    }
    Words man;
    for (const std::string& line : ManSection("EXIT STATUS")) {
        if (line.rfind(".B ", 0) == 0) man.insert(line.substr(3));
    }
    EXPECT_EQ(help, (Words{"0", "1", "2"}));
    EXPECT_EQ(help, man);
}

// `lines` joined by single blanks, each run of blanks made one.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        for (const char c : line + " ") {
            if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
        }
    }
    return text;
}

TEST(HelpAndManPage, NameTheSameDurationUnits) {
    const std::string help = Joined(HelpSection("Options:"));
    EXPECT_NE(help.find("s, m, h, d or w (seconds, minutes, hours, days, weeks)"),
              std::string::npos)
        << help;
    const std::string man = Joined(ManSection("OPTIONS"));
    EXPECT_NE(
        man.find(
            R"(\fBs\fR, \fBm\fR, \fBh\fR, \fBd\fR or \fBw\fR (seconds, minutes, hours, days, weeks))"),
        std::string::npos)
        << man;
}

TEST(HelpAndManPage, ManPageQuotesTheRemovalFailures) {
    const std::string man = ReadManPage();
    for (const char* message :
         {unlocker_texts::kRemoveLocksFailed, unlocker_texts::kRemoveLoginsFailed}) {
        SCOPED_TRACE(message);
        EXPECT_NE(man.find(std::string("\"") + message + "\""), std::string::npos);
    }
}

}  // namespace
