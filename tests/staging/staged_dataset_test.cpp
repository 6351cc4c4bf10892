/*
 * Inserts staged_dataset rows into a test workspace and checks what list_staged_datasets makes of
 * them: order, labels and decoded JSON documents. Rows come back by name and then by id in byte
 * order. Among rows of one name the newest carries the plain name, and the others get a tilde and
 * the start of their id. One row that cannot be decoded fails the whole listing. The last test
 * calls dataset_label directly, without a database.
 */
#include "staging/staged_dataset.hpp"

#include <gtest/gtest.h>

#include <string>

#include "staging_test_support.hpp"

namespace pelcro::staging {
namespace {

using testing::outcome;

// The defaults describe a valid row, so a test names only what matters to it. Designated
// initializers must follow the order of declaration, so moving a field here can break the calls to
// add(). A key or shape left at its default stands for an absent document.
struct DatasetSpec {
  std::string id;
  std::string name = "sales";
  std::int64_t created_at = 1;
  std::string definition = "{}";
  pelcro::testing::Value key{};
  pelcro::testing::Value shape{};
};

class StagedDatasets : public testing::WorkspaceTest {
 protected:
  void add(const DatasetSpec& d) {
    ws.insert("staged_dataset", {{"id", d.id},
                                 {"name", d.name},
                                 {"kind", "csv"},
                                 {"definition", d.definition},
                                 {"base", nullptr},
                                 {"key", d.key},
                                 {"shape", d.shape},
                                 {"basis", 3},
                                 {"fingerprint", "fp"},
                                 {"created_at", d.created_at}});
  }

  // Joins id and label in listing order, so a single comparison covers both the order and the
  // labels.
  std::vector<std::string> labels() {
    auto datasets = list_staged_datasets(ro);
    // This has to be EXPECT, because ASSERT can only be used in a function that returns void. The
    // check for a value below then guards the loop when the listing failed.
    EXPECT_TRUE(datasets.has_value()) << outcome(datasets);
    std::vector<std::string> out;
    if (datasets) {
      for (const auto& d : *datasets) out.push_back(d.id + "=" + d.label);
    }
    return out;
  }
};

// The two sales rows differ in time, 10 and 20, so the one from 20 stays "sales" and the older
// becomes "sales~3f9a1c77", with the first eight characters of its id. The costs row has no rival
// and keeps its name.
TEST_F(StagedDatasets, TheNewestOfANameKeepsThePlainName) {
  add({.id = "3f9a1c77-old", .created_at = 10});
  add({.id = "0b12ffee-new", .created_at = 20});
  add({.id = "aaaaaaaa-other", .name = "costs", .created_at = 5});
  EXPECT_EQ(labels(), (std::vector<std::string>{"aaaaaaaa-other=costs", "0b12ffee-new=sales",
                                                "3f9a1c77-old=sales~3f9a1c77"}));
}

// With equal times the id decides: "abc" is a prefix of "abcd" and so the smaller one, and "B"
// sorts before lower-case letters. Ids shorter than eight bytes go into the label whole.
TEST_F(StagedDatasets, EqualTimesGoToTheGreaterId) {
  add({.id = "abc", .created_at = 7});
  add({.id = "abcd", .created_at = 7});
  add({.id = "B", .created_at = 7});
  EXPECT_EQ(labels(), (std::vector<std::string>{"B=sales~B", "abc=sales~abc", "abcd=sales"}));
}

TEST_F(StagedDatasets, ALabelNeverSplitsACharacterOfTheId) {
  add({.id = "ab\xC3\xA9\xC3\xA9\xC3\xA9z",
       .created_at = 1});  // é is two bytes; the eighth byte ends none
  add({.id = "zz", .created_at = 2});
  auto got = labels();
  ASSERT_EQ(got.size(), 2u);
  // The suffix is measured in bytes: a and b take two, the three accented letters six, which makes
  // eight, and the z at byte nine is dropped. Counted in characters the id has only six, and the z
  // would have stayed.
  EXPECT_EQ(got[0], "ab\xC3\xA9\xC3\xA9\xC3\xA9z=sales~ab\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST_F(StagedDatasets, ReadsDefinitionKeyAndShape) {
  // The definition names "path" twice and the later value wins, where the findings reader refuses
  // a repeated known field. The number n is the largest unsigned 64-bit value and must come
  // through without turning into floating point.
  add({.id = "d1",
       .definition =
           R"({"path":"a.csv","path":"b.csv","n":18446744073709551615,"m":-2,"nested":{"x":[1,2.5]}})",
       .key = "[\"id\",\"line\"]",
       .shape = R"([{"name":"id","type":"text"},{"name":"amount","type":"decimal","scale":2}])"});
  auto datasets = list_staged_datasets(ro);
  ASSERT_TRUE(datasets.has_value()) << outcome(datasets);
  const auto& d = datasets->at(0);
  EXPECT_EQ(d.definition,
            nlohmann::json::parse(
                R"({"path":"b.csv","n":18446744073709551615,"m":-2,"nested":{"x":[1,2.5]}})"));
  EXPECT_EQ(d.key, (std::vector<std::string>{"id", "line"}));
  ASSERT_TRUE(d.shape.has_value());
  EXPECT_EQ(d.shape->at(1), (ColumnShape{"amount", {ColumnType::Decimal, 2}}));
  EXPECT_EQ(d.kind, "csv");
  EXPECT_FALSE(d.base.has_value());
  EXPECT_EQ(d.created_at, Instant{1});
}

TEST_F(StagedDatasets, OptionalDocumentsAbsentOrEmpty) {
  add({.id = "d1", .key = "[]"});
  auto datasets = list_staged_datasets(ro);
  ASSERT_TRUE(datasets.has_value()) << outcome(datasets);
  // An empty key list reads as an empty list, while the shape, which was not given, reads as no
  // value.
  EXPECT_EQ(datasets->at(0).key, std::vector<std::string>{});
  EXPECT_FALSE(datasets->at(0).shape.has_value());
  EXPECT_TRUE(datasets->at(0).definition.is_object());
}

TEST_F(StagedDatasets, AnyFaultyRowFailsTheListing) {
  struct Case {
    DatasetSpec spec;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{.id = "d9", .definition = "[]"}, "dataset d9 has a definition that is not an object"},
      {{.id = "d9", .definition = "null"}, "dataset d9 has a definition that is not an object"},
      {{.id = "d9", .definition = "{} {}"}, "trailing characters at line 1 column 4"},
      {{.id = "d9", .definition = "{"}, "EOF while parsing an object at line 1 column 1"},
      {{.id = "d9", .key = "[1]"},
       "invalid type: integer `1`, expected a string at line 1 column 2"},
      {{.id = "d9", .key = "\"id\""},
       "invalid type: string \"id\", expected a sequence at line 1 column 4"},
      {{.id = "d9", .shape = "{}"}, "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table, otherwise the faulty row of the case before would fail
    // the listing first.
    ws.exec("DELETE FROM staged_dataset");
    // This valid row sorts ahead of the faulty one, by name as well as by id, so the case shows
    // that rows already decoded are not returned.
    add({.id = "a-fine-one", .name = "aaa"});
    add(c.spec);
    EXPECT_EQ(outcome(list_staged_datasets(ro)), c.expected) << c.spec.definition;
  }
}

TEST_F(StagedDatasets, ADatabaseFaultIsTheStoresError) {
  ws.insert("staged_dataset", {{"id", "d1"},
                               {"name", "s"},
                               {"kind", "csv"},
                               {"definition", "{}"},
                               {"created_at", nullptr}});
  // The index counts the columns from zero in the order add() lists them, which puts created_at at
  // 9.
  EXPECT_EQ(outcome(list_staged_datasets(ro)),
            "Invalid column type Null at index: 9, name: created_at");
}

TEST(DatasetLabel, AnIdWithoutNamesakeRowsIsStillTold) {
  // The row is built by position, so a change in the order of the members of StagedDatasetRow
  // affects this line.
  StagedDatasetRow row{"12345678abc", "sales", "csv", "{}", {}, {}, {}, {}, {}, Instant{1}};
  // A row that is not among the rows has no newest namesake of its own.
  EXPECT_EQ(dataset_label(row, {}), "sales~12345678");
  std::vector<StagedDatasetRow> rows = {row};
  EXPECT_EQ(dataset_label(row, rows), "sales");
}

}  // namespace
}  // namespace pelcro::staging
