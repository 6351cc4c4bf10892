#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/text.hpp"
#include "run/run_record.hpp"
#include "run_test_support.hpp"
#include "support/workspace_builder.hpp"

namespace pelcro::run::testing {
namespace {

namespace fs = std::filesystem;
using pelcro::testing::write_run_file;

class ReadRunRecord : public ::testing::Test {
 protected:
  ReadRunRecord() {
    write("run.json", document_text(pelcro::testing::run_record_json(sample_run())));
  }

  void write(std::string_view name, std::string_view text, std::string_view run = "run-1") {
    write_run_file(ws.folder(), run, name, text);
  }
  fs::path file(std::string_view name, std::string_view run = "run-1") const {
    return ws.folder() / "runs" / std::string(run) / std::string(name);
  }
  std::expected<RunRecord, CoreError> read(std::string_view run = "run-1") const {
    return read_run_record(ws.folder(), run);
  }
  // "ok", or the error's text with "refusal: " before a refusal's.
  std::string outcome(std::string_view run = "run-1") const {
    auto record = read(run);
    if (record) return "ok";
    return (record.error().is_refusal() ? "refusal: " : "") + describe_error(record.error());
  }

  // The text of the sample record under the id `id`.
  static std::string record_of(std::string_view id) {
    pelcro::testing::RunDescription run = sample_run();
    run.run = std::string(id);
    return document_text(pelcro::testing::run_record_json(run));
  }

  pelcro::testing::WorkspaceBuilder ws;
};

TEST_F(ReadRunRecord, ReadsTheRecordOfADoneRunsFolder) {
  auto record = read();
  ASSERT_TRUE(record) << describe_error(record.error());
  EXPECT_EQ(record->run, "run-1");
  EXPECT_EQ(record->phases.size(), 2u);
}

TEST_F(ReadRunRecord, ARecordThatIsNoRegularFileIsNotMatched) {
  EXPECT_EQ(outcome("run-2"), "refusal: run run-2 has not been matched");  // no folder
  fs::create_directories(file("", "run-3"));
  EXPECT_EQ(outcome("run-3"), "refusal: run run-3 has not been matched");  // no file
  fs::create_directories(file("run.json", "run-4"));
  EXPECT_EQ(outcome("run-4"), "refusal: run run-4 has not been matched");  // a folder
  fs::create_directories(file("", "run-5"));
  fs::create_symlink(file("nowhere.json", "run-5"), file("run.json", "run-5"));
  EXPECT_EQ(outcome("run-5"), "refusal: run run-5 has not been matched");  // a dangling link
  fs::create_directories(file("", "run-6"));
  ASSERT_EQ(::mkfifo(file("run.json", "run-6").c_str(), 0600), 0);
  EXPECT_EQ(outcome("run-6"), "refusal: run run-6 has not been matched");  // a pipe, not waited on
  fs::create_directories(file("", "run-7"));
  fs::create_symlink("/dev/zero", file("run.json", "run-7"));
  EXPECT_EQ(outcome("run-7"), "refusal: run run-7 has not been matched");  // a device, not read
}

TEST_F(ReadRunRecord, ALinkToARecordIsReadThroughTheLink) {
  write("run-7.json", record_of("run-7"), "kept");
  fs::create_directories(file("", "run-7"));
  fs::create_symlink(file("run-7.json", "kept"), file("run.json", "run-7"));
  auto record = read("run-7");
  ASSERT_TRUE(record) << describe_error(record.error());
  EXPECT_EQ(record->run, "run-7");
}

// Another run's record, copied or linked into a run's folder, is not served as this run's.
TEST_F(ReadRunRecord, AnotherRunsRecordIsRefusedNamingBothRuns) {
  fs::create_directories(file("", "run-2"));
  fs::copy_file(file("run.json"), file("run.json", "run-2"));
  EXPECT_EQ(outcome("run-2"), "the record of run run-2 names run run-1");
  EXPECT_EQ(read("run-2").error().kind(), CoreError::Kind::Workspace);
  fs::create_directories(file("", "run-3"));
  fs::create_symlink(file("run.json"), file("run.json", "run-3"));
  EXPECT_EQ(outcome("run-3"), "the record of run run-3 names run run-1");
  // Both ids are shown visibly; an id that differs only by a mark is another run.
  write("run.json", record_of("run-1\n"), "run-4");
  EXPECT_EQ(outcome("run-4"), "the record of run run-4 names run run-1\u23CE");
  write("run.json", record_of("run-5"), "run\n5");
  EXPECT_EQ(outcome("run\n5"), "the record of run run\u23CE5 names run run-5");
}

TEST_F(ReadRunRecord, AnIdThatIsNoSinglePlainComponentNeverReachesAPath) {
  // Records that the ids would reach if they were joined as they are.
  write_run_file(ws.folder(), "a", "run.json", record_of("a"));
  write_run_file(ws.folder(), "a/b", "run.json",
                 document_text(pelcro::testing::run_record_json(sample_run())));
  fs::copy_file(file("run.json"), ws.folder() / "run.json");
  fs::copy_file(file("run.json"), ws.folder() / "runs" / "run.json");
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "../run-1", "a\\b",
                                                        std::string("run-1\0", 6)}) {
    auto record = read(id);
    ASSERT_FALSE(record) << id;
    EXPECT_TRUE(record.error().is_refusal()) << id;
    EXPECT_EQ(describe_error(record.error()),
              "run " + text::visible_text(id) + " has not been matched");
  }
  EXPECT_EQ(outcome("a"), "ok");
}

TEST_F(ReadRunRecord, TextThatIsNotUtf8IsAnIoError) {
  write("run.json", "{\"run\":\"\xff\"}");
  EXPECT_EQ(outcome(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read().error().kind(), CoreError::Kind::Io);
}

// A record whose open fails for every user, the superuser too: the process may open no more
// files while it is read (its status is still had, so it is found and then not opened).
TEST_F(ReadRunRecord, ARecordThatCannotBeOpenedGivesTheSystemsError) {
  struct rlimit files {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const int lowest_free = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  // Read once first: the undefined-behaviour checker tests a type it has not met by writing to
  // a pipe, which would fail inside the window and be reported as a fault.
  ASSERT_EQ(outcome(), "ok");
  struct rlimit none_left = files;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
  const std::string got = outcome();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_EQ(got, "Too many open files (os error 24)");
}

// A record past its bound is refused by its size, before anything is allocated for it: a
// sparse file of 40 GB costs nothing.
TEST_F(ReadRunRecord, ARecordPastItsBoundIsAnIoError) {
  fs::resize_file(file("run.json"), 40'000'000'000ULL);
  EXPECT_EQ(outcome(),
            file("run.json").string() + " holds more than 16777216 bytes; it was not read");
  EXPECT_EQ(read().error().kind(), CoreError::Kind::Io);
  write("run.json", document_text(pelcro::testing::run_record_json(sample_run())));
  write("phases.json", R"({"phases":[]})" + std::string(kMeasuredBytes, ' '));
  EXPECT_EQ(outcome(),
            file("phases.json").string() + " holds more than 1048576 bytes; it was not read");
  write("phases.json", R"({"phases":[]})" + std::string(kMeasuredBytes - 13, ' '));
  EXPECT_EQ(outcome(), "ok");
}

TEST_F(ReadRunRecord, AnInvalidRecordGivesTheReadersErrorWithItsPosition) {
  write("run.json", "{\n  \"run\": 7\n}");
  EXPECT_EQ(outcome(), "invalid type: integer `7`, expected a string at line 2 column 10");
  EXPECT_EQ(read().error().kind(), CoreError::Kind::Json);
  write("run.json", "");
  EXPECT_EQ(outcome(), "EOF while parsing a value at line 1 column 0");
}

TEST_F(ReadRunRecord, PhasesJsonReplacesAllThreeFigures) {
  write("phases.json", R"({"phases":[]})");
  auto record = read();
  ASSERT_TRUE(record) << describe_error(record.error());
  EXPECT_TRUE(record->phases.empty());
  EXPECT_FALSE(record->peak_memory);
  EXPECT_FALSE(record->peak_rise);

  write("phases.json", pelcro::testing::measured_json({{"load", 9}}, 11, 12).dump());
  record = read();
  ASSERT_TRUE(record) << describe_error(record.error());
  EXPECT_EQ(record->phases, (std::vector<PhaseTime>{{"load", 9, {}, {}, {}}}));
  EXPECT_EQ(record->peak_memory, 11u);
  EXPECT_EQ(record->peak_rise, 12u);
}

TEST_F(ReadRunRecord, PhasesJsonThatIsNoRegularFileChangesNothing) {
  fs::create_directories(file("phases.json"));
  auto record = read();
  ASSERT_TRUE(record) << describe_error(record.error());
  EXPECT_EQ(record->phases.size(), 2u);
  EXPECT_EQ(record->peak_memory, 268'435'456u);
  fs::remove(file("phases.json"));
  fs::create_symlink(file("gone.json"), file("phases.json"));
  EXPECT_EQ(outcome(), "ok");
}

TEST_F(ReadRunRecord, AFaultInPhasesJsonFailsTheWholeRead) {
  write("phases.json", "");
  EXPECT_EQ(outcome(), "EOF while parsing a value at line 1 column 0");
  write("phases.json", R"({"peak_memory":1})");
  EXPECT_EQ(outcome(), "missing field `phases` at line 1 column 17");
  write("phases.json", "{\"phases\":[{\"phase\":\"\xc3\",\"millis\":1}]}");
  EXPECT_EQ(outcome(), "stream did not contain valid UTF-8");
  write("phases.json", R"({"phases":[]} [])");
  EXPECT_EQ(outcome(), "trailing characters at line 1 column 15");
}

TEST_F(ReadRunRecord, APhasesJsonLinkIsReadThroughTheLink) {
  write("measured.json", R"({"phases":[],"peak_rise":3})");
  fs::create_symlink(file("measured.json"), file("phases.json"));
  auto record = read();
  ASSERT_TRUE(record) << describe_error(record.error());
  EXPECT_EQ(record->peak_rise, 3u);
}

// A session's records: one read again only once either of its files has changed (each change
// below also changes the file's size, so that no clock's coarseness hides it), and only what
// was read whole is kept.
TEST_F(ReadRunRecord, ASessionKeepsARecordUntilEitherFileChanges) {
  RunRecords records;
  const auto kept = [&](std::string_view run = "run-1") { return records.read(ws.folder(), run); };
  auto first = kept();
  ASSERT_TRUE(first) << describe_error(first.error());
  auto again = kept();
  ASSERT_TRUE(again) << describe_error(again.error());
  EXPECT_EQ(again->get(), first->get());

  write("phases.json", pelcro::testing::measured_json({{"load", 9}}, 11, 12).dump());
  auto measured = kept();
  ASSERT_TRUE(measured) << describe_error(measured.error());
  EXPECT_EQ((*measured)->phases, (std::vector<PhaseTime>{{"load", 9, {}, {}, {}}}));
  fs::remove(file("phases.json"));
  auto unmeasured = kept();
  ASSERT_TRUE(unmeasured) << describe_error(unmeasured.error());
  EXPECT_EQ((*unmeasured)->phases.size(), 2u);

  write("run.json", record_of("run-10"));
  auto other = kept();
  ASSERT_FALSE(other);
  EXPECT_EQ(describe_error(other.error()), "the record of run run-1 names run run-10");
  write("run.json", record_of("run-1"));
  auto restored = kept();
  ASSERT_TRUE(restored) << describe_error(restored.error());
  EXPECT_EQ((*restored)->run, "run-1");

  EXPECT_EQ(kept("run-2").error().sentence(), "run run-2 has not been matched");
  write("run.json", record_of("run-2"), "run-2");
  auto written = kept("run-2");
  ASSERT_TRUE(written) << describe_error(written.error());
  EXPECT_EQ((*written)->run, "run-2");
}

// The refusal quotes the id as the agent wrote it, each control or bidirectional mark shown.
TEST_F(ReadRunRecord, TheRefusalShowsTheIdVisibly) {
  EXPECT_EQ(outcome("run\n2"), "refusal: run run\u23CE2 has not been matched");
  EXPECT_EQ(outcome("run\t\u202E3"), "refusal: run run \uFFFD3 has not been matched");
  EXPECT_EQ(outcome(std::string("run") + '\0' + "4"),
            "refusal: run run\uFFFD4 has not been matched");
}

}  // namespace
}  // namespace pelcro::run::testing
