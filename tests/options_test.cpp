// SPDX-License-Identifier: MIT
// cardemu's options table: every row is in the usage, and parsing its
// option sets its own field and no other.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace cardemu {
void PrintTo(const OptionRow &row, std::ostream *os) { *os << "--" << row.name; }
} // namespace cardemu

namespace {

using cardemu::Kind;
using cardemu::kOptionRows;
using cardemu::OptionRow;
using cardemu::Options;

// A value of each kind, and the field as it shows after parsing it.
struct Sample {
    const char *value;
    const char *shown;
    const char *bad; // a value the option refuses, or null
    const char *why; // its message after "--name"
};

Sample sample_of(Kind kind)
{
    switch (kind) {
    case Kind::Path: return {"/x/y", "/x/y", nullptr, nullptr};
    case Kind::Bytes: return {"a\\x41\\r", "aA\r", nullptr, nullptr};
    case Kind::Number: return {"3", "3", "0", " takes a number above 0"};
    case Kind::Numbers: return {"3", "3", "x", " takes a number above 0"};
    case Kind::Count: return {"3=07", "3=07", "3", " takes N=DIGITS"};
    case Kind::Delay: return {"3=40", "3=40", "3=x", " takes N=MS"};
    case Kind::Surplus: return {"3=10", "3=10", "3=0", " takes N=K"};
    case Kind::Flip: return {"3=0", "3=0", "3=-1", " takes N=POS"};
    }
    return {};
}

cardemu::Result<Options> parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "cardemu");
    args.push_back("folder");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return cardemu::parse_options(static_cast<int>(args.size()), argv.data());
}

class Row : public ::testing::TestWithParam<OptionRow> {};

TEST_P(Row, IsListedInTheUsage)
{
    const OptionRow &row = GetParam();
    EXPECT_NE(cardemu::usage().find(std::string("  --") + row.name + " " + row.value + " "),
              std::string::npos);
}

TEST_P(Row, ParsingSetsItsFieldAndNoOther)
{
    const OptionRow &row = GetParam();
    const Sample sample = sample_of(row.field.kind);
    const Options defaults = parse({}).value;
    auto parsed = parse({std::string("--") + row.name, sample.value});
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.value.folder, "folder");
    EXPECT_EQ(row.field.show(parsed.value), sample.shown);
    EXPECT_NE(row.field.show(defaults), sample.shown);
    for (const OptionRow &other : kOptionRows) {
        if (other.name != row.name) {
            EXPECT_EQ(other.field.show(parsed.value), other.field.show(defaults)) << other.name;
        }
    }
}

TEST_P(Row, ABadValueIsNamed)
{
    const OptionRow &row = GetParam();
    const Sample sample = sample_of(row.field.kind);
    auto missing = parse({std::string("--") + row.name});
    // The folder is taken as the value, so only the folder is missing then.
    EXPECT_FALSE(missing.ok());
    if (sample.bad == nullptr)
        return;
    auto bad = parse({std::string("--") + row.name, sample.bad});
    EXPECT_EQ(bad.error, std::string("--") + row.name + sample.why);
}

INSTANTIATE_TEST_SUITE_P(Options, Row, ::testing::ValuesIn(kOptionRows), [](const auto &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
});

TEST(Options, RepeatedNumbersAllCount)
{
    auto parsed = parse({"--fail", "2", "--fail", "5", "--garble", "3"});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value.faults.fail, (std::set<long>{2, 5}));
    EXPECT_EQ(parsed.value.faults.garble, (std::set<long>{3}));
}

} // namespace
