// A message's header fields, kept as ranges of one text: every field reads
// back as it was added, in order, through growth past the list's own room,
// folding of the last field and removal, and the lines the head is
// regenerated from are those fields' lines exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kernel/BusinessRules/HttpParser/HttpHeaderList.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

enum class Step { add, fold, remove, clear };

// What the texts mean depends on the step: name and value for add, line break and continuation for
// fold, the name alone for remove, and nothing for clear.
struct Action {
    Step step;
    std::string a;
    std::string b;
};

// The contiguous flag is false once a removal has really taken a field out; lines() is then
// expected to be empty. Removing a name that is not there leaves it true, and clearing makes it
// true again.
struct ListCase {
    const char* name;
    std::vector<Action> actions;
    Fields expected;
    bool contiguous;  // the lines are every field's line, in order
};

// Values repeat one letter chosen by the index, so a field read from the wrong range shows at
// once: F0 holds "a"s and F8 holds "i"s.
Fields Numbered(int count, size_t valueLength)
{
    Fields fields;
    for (int i = 0; i < count; ++i) fields.push_back({"F" + std::to_string(i), std::string(valueLength, 'a' + i % 26)});
    return fields;
}

// Turns fields into the steps that add them, so one list can serve as both input and expectation.
std::vector<Action> Adding(const Fields& fields)
{
    std::vector<Action> actions;
    for (const auto& [name, value] : fields) actions.push_back({Step::add, name, value});
    return actions;
}

// Takes the first list by value and extends that copy, so the operands in the table stay as
// written.
std::vector<Action> operator+(std::vector<Action> a, const std::vector<Action>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Fields operator+(Fields a, const Fields& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<ListCase> Cases()
{
    // The expected fields are what remains after the last step. In FoldingGrowsPastItsRoom the
    // value of F8 grows from 10 bytes by 503 and then by 6, to 519. In
    // FoldedAfterTheFieldsBehindItWereRemoved the fold must reach B, the last field left, although
    // C was added behind it.
    return {
        {"Empty", {}, {}, true},
        {"EmptyNameAndValue", Adding({{"", ""}, {"A", ""}}), {{"", ""}, {"A", ""}}, true},
        {"FewShortFields", Adding(Numbered(3, 4)), Numbered(3, 4), true},
        {"MoreFieldsThanItsRoom", Adding(Numbered(40, 3)), Numbered(40, 3), true},
        {"LongerTextThanItsRoom", Adding(Numbered(5, 700)), Numbered(5, 700), true},
        {"FoldedLastField",
         Adding({{"A", "1"}, {"B", "2"}}) + std::vector<Action>{{Step::fold, "\r\n", " more"}},
         {{"A", "1"}, {"B", "2\r\n more"}},
         true},
        {"FoldingGrowsPastItsRoom",
         Adding(Numbered(9, 10)) + std::vector<Action>{{Step::fold, "\r\n", " " + std::string(500, 'z')},
                                                       {Step::fold, "\r\n", "\tend"}},
         Numbered(8, 10) + Fields{{"F8", std::string(10, 'i') + "\r\n " + std::string(500, 'z') + "\r\n\tend"}},
         true},
        {"RemovedWithoutRegardToCase",
         Adding({{"Connection", "a"}, {"X", "1"}, {"connection", "b"}, {"Y", "2"}}) +
             std::vector<Action>{{Step::remove, "CONNECTION", ""}},
         {{"X", "1"}, {"Y", "2"}},
         false},
        {"RemovingNothingKeepsTheLines",
         Adding({{"X", "1"}}) + std::vector<Action>{{Step::remove, "Y", ""}},
         {{"X", "1"}},
         true},
        {"AddedAfterRemoval",
         Adding(Numbered(12, 2)) + std::vector<Action>{{Step::remove, "F3", ""}, {Step::add, "Connection", "Close"}},
         [] {
             Fields fields = Numbered(12, 2);
             // Index 3 is F3, the field the steps remove. Eleven fields remain and "Connection"
             // follows as the twelfth.
             fields.erase(fields.begin() + 3);
             return fields + Fields{{"Connection", "Close"}};
         }(),
         false},
        {"FoldedAfterTheFieldsBehindItWereRemoved",
         Adding({{"A", "1"}, {"B", "2"}, {"C", "3"}}) +
             std::vector<Action>{{Step::remove, "C", ""}, {Step::fold, "\r\n", " x"}},
         {{"A", "1"}, {"B", "2\r\n x"}},
         false},
        {"ClearedAndUsedAgain",
         Adding(Numbered(20, 30)) + std::vector<Action>{{Step::clear, "", ""}, {Step::add, "Content-Type", "text/html"}},
         {{"Content-Type", "text/html"}},
         true},
    };
}

// Without this, GoogleTest would print a failing case as raw bytes. It must stay in the namespace
// of ListCase to be found.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class HeaderList : public ::testing::TestWithParam<ListCase> {};

TEST_P(HeaderList, ReadsBackEveryFieldInOrder)
{
    const ListCase& c = GetParam();
    HttpHeaderList list;
    for (const Action& action : c.actions) {
        switch (action.step) {
        case Step::add: list.add(action.a, action.b); break;
        case Step::fold: list.appendToLast(action.a, action.b); break;
        case Step::remove: list.removeNamed(action.a); break;
        case Step::clear: list.clear(); break;
        }
    }
    // Has to stop the test when it fails, because the loop over the indexes below reads the
    // expected fields up to the list's size.
    ASSERT_EQ(list.size(), c.expected.size());
    EXPECT_EQ(list.empty(), c.expected.empty());
    Fields read;
    std::string lines;
    for (const HttpHeaderField field : list) {
        read.push_back({std::string(field.name), std::string(field.value)});
        // Rebuilds the head from the fields read: "X" with "1" gives the six bytes "X: 1" and a
        // line end. lines() must equal this text byte for byte when nothing was removed.
        lines += std::string(field.name) + ": " + std::string(field.value) + "\r\n";
    }
    EXPECT_EQ(read, c.expected);
    // Access by index must agree with the iteration above, also after a removal has shifted the
    // fields.
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(std::string(list[i].value), c.expected[i].second) << i;
    // The head is regenerated from the lines when they are all there;
    // otherwise field by field, within the room the list says it needs.
    EXPECT_EQ(std::string(list.lines()), c.contiguous ? lines : std::string());
    // Holds after a removal too: with X and Y left, the answer must be at least 12 although
    // lines() returns nothing.
    EXPECT_GE(list.linesSize(), lines.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderList, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
