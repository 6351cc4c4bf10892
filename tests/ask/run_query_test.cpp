/*
 * Checks the running of a question against an attached session: the rows and totals it gives, the
 * wording and placing of its failures, its cancelling, the bound on cell text, and the count of
 * distinct item ids. Most tests share a fixture that opens one session over a run of 150 groups
 * and sends questions through run_question or question_items. The watchdog tests drive watch_query
 * directly on a thread of their own, where a mutex, a finished flag and a condition variable carry
 * the end of the query to it.
 */
#include "ask/run_query.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <future>
#include <thread>

#include "ask/distinct_ids.hpp"
#include "ask/shown_cells.hpp"
#include "ask_workspace.hpp"
#include "common/text.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"
#include "support/test_signal_pipe.hpp"
#include "support/waits.hpp"

namespace pelcro::ask {
namespace {

using Cells = std::vector<std::optional<std::string>>;
using pelcro::testing::kHangWait;
using pelcro::testing::kPastTheBound;

// A session over one run of 150 groups.
class RunQuestion : public pelcro::testing::AskWorkspace {
 protected:
  // The groups are numbered from 0, which the tests below count on when they filter by item.
  // EXPECT is used because GoogleTest's ASSERT macros do not compile in a constructor.
  RunQuestion() {
    const std::vector<SessionRun> runs = {
        {"42", pelcro::testing::write_results(ws, "42", 150), {}}};
    auto opened =
        attach_ask_database(runs, {}, AskSettings{default_memory_limit(), 2, std::nullopt});
    EXPECT_TRUE(opened) << describe_error(opened.error());
    session_.emplace(std::move(*opened));
  }

  // The cancel flag is a local that stays false, so a question sent through here ends by itself or
  // by its own failure.
  std::expected<QuestionRows, AskError> run(std::string_view question) {
    const std::atomic<bool> never = false;
    return run_question(*session_, question, never);
  }

  // Gives the failure as the asker would read it. If the question unexpectedly succeeds, the test
  // is marked failed and the empty text makes the caller's comparison fail too.
  std::string failure(std::string_view question) {
    auto rows = run(question);
    EXPECT_FALSE(rows) << question;
    return rows ? "" : ask_error_text(rows.error());
  }

  // Optional because the session comes out of a call that can fail, so it is filled in the
  // constructor's body.
  std::optional<AskSession> session_;
};

TEST_F(RunQuestion, NoRowsStillGivesTheColumns) {
  auto rows = run("SELECT item, kind FROM items WHERE item < 0");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"item", "kind"}));
  EXPECT_TRUE(rows->rows.empty());
  EXPECT_EQ(rows->total, 0u);
}

// Exactly 100 rows are the edge, where shown and total agree. With 101 the shown rows stay at 100,
// the last being item 99, while total still counts the one left out.
TEST_F(RunQuestion, ShowsAHundredRowsAndCountsTheRest) {
  auto hundred = run("SELECT item FROM items WHERE item < 100 ORDER BY item");
  ASSERT_TRUE(hundred);
  EXPECT_EQ(hundred->rows.size(), 100u);
  EXPECT_EQ(hundred->total, 100u);
  auto more = run("SELECT item FROM items WHERE item < 101 ORDER BY item");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->rows.size(), 100u);
  EXPECT_EQ(more->total, 101u);
  EXPECT_EQ(more->rows.front(), Cells{"0"});
  EXPECT_EQ(more->rows.back(), Cells{"99"});
}

TEST_F(RunQuestion, EveryCellIsTextOrNull) {
  auto rows = run(
      "SELECT TIMESTAMP '2024-01-02 03:04:05' AS ts, DATE '2024-01-02' AS d, 1.50::DECIMAL(4,2) "
      "AS n, NULL AS nothing, true AS b, [1, 2] AS l");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 1u);
  // A NULL is an empty optional, so it cannot be mistaken for a cell holding the text "NULL". The
  // timestamp is written with a T between date and time, and the decimal keeps its trailing zero.
  EXPECT_EQ(rows->rows[0],
            (Cells{"2024-01-02T03:04:05", "2024-01-02", "1.50", std::nullopt, "true", "[1, 2]"}));
}

// DuckDB reads a number past a double's range as infinity.
TEST_F(RunQuestion, ANumberPastADoublesRangeIsAnswered) {
  auto rows = run("SELECT 1e400 AS big, -1e400 AS small");
  ASSERT_TRUE(rows) << ask_error_text(rows.error());
  EXPECT_EQ(rows->rows, std::vector<Cells>{(Cells{"inf", "-inf"})});
}

TEST_F(RunQuestion, DuplicateColumnNamesAreRenamedByDuckDb) {
  auto rows = run("SELECT 1 AS a, 2 AS a");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"a", "a_1"}));
}

// The question is placed inside a larger statement, where a leftover semicolon would end that
// statement early and a trailing line comment would hide what comes after it. Repeated semicolons
// and comments on either side of them are covered for that reason.
TEST_F(RunQuestion, WhatFollowsTheLastTokenIsCut) {
  for (const char* question : {"SELECT 1;", "SELECT 1;;", "SELECT 1;\n;", "SELECT 1; -- x",
                               "SELECT 1 -- a comment", "SELECT 1 /* open */ ;", "  SELECT 1 \n"}) {
    auto rows = run(question);
    ASSERT_TRUE(rows) << question << ": " << ask_error_text(rows.error());
    EXPECT_EQ(rows->rows, std::vector<Cells>{Cells{"1"}}) << question;
  }
}

TEST_F(RunQuestion, APlaceholderIsRefused) {
  EXPECT_EQ(failure("SELECT ?"),
            "the query could not be run: Wrong number of parameters passed to query. Got 0, "
            "needed 1");
  EXPECT_EQ(failure("SELECT $1, $2"),
            "the query could not be run: Wrong number of parameters passed to query. Got 0, "
            "needed 2");
}

TEST_F(RunQuestion, DuckDbsErrorsAreFailures) {
  const std::string unbound = failure("SELECT nope FROM items");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
  // the result is 0 on a match and npos otherwise.
  EXPECT_EQ(unbound.rfind("the query could not be run: Binder Error", 0), 0u) << unbound;
  // A question's own error that says "Interrupted" is no cancel.
  EXPECT_EQ(failure("SELECT error('Interrupted')"),
            "the query could not be run: Invalid Input Error: Interrupted");
}

// DuckDB's candidates for a name it did not find are drawn from the whole catalog, the
// attached files' tables among them: the failure keeps DuckDB's sentence and drops them.
TEST_F(RunQuestion, DuckDbsCandidatesForANameAreCut) {
  struct Case {
    const char* question;
    const char* sentence;
  };
  // match_grou is one letter short of match_group, a table of the results file, which makes that
  // table the natural suggestion. A column, a function and a type are tried beside the table
  // because each is looked up and reported in its own way.
  for (const Case& c :
       std::vector<Case>{{"SELECT match_grou.kind FROM items",
                          "Binder Error: Referenced table \"match_grou\" not found"},
                         {"SELECT kinds FROM items",
                          "Binder Error: Referenced column \"kinds\" not found in FROM clause"},
                         {"SELECT match_grou(1)",
                          "Catalog Error: Scalar Function with name match_grou does not exist"},
                         {"SELECT NULL::match_grou",
                          "Catalog Error: Type with name match_grou does not exist"}}) {
    const std::string failed = failure(c.question);
    EXPECT_TRUE(failed.starts_with(std::string("the query could not be run: ") + c.sentence))
        << failed;
    EXPECT_EQ(failed.find("Did you mean"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("Candidate"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("match_group"), std::string::npos) << failed;
  }
}

// The question runs inside a statement of ours: a failure DuckDB places is shown at its line of
// the question, never of that statement.
TEST_F(RunQuestion, AFailureIsPlacedInTheQuestionsOwnText) {
  // An empty excerpt stands for a failure that DuckDB gives no place for.
  struct Case {
    const char* question;
    const char* message;
    const char* excerpt;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT nope FROM items",
            "Binder Error: Referenced column \"nope\" not found in FROM clause",
            "LINE 1: SELECT nope FROM items\n               ^"},
           {"SELECT item\nFROM items\nWHERE kind::INTEGER = 1",
            "Conversion Error: Could not convert string 'exact' to INT32 when casting from "
            "source column kind",
            "LINE 3: WHERE kind::INTEGER = 1\n                  ^"},
           {"SELECT error('boom')", "Invalid Input Error: boom", ""},
           // The session's relations are named as the question names them, never under the
           // catalog that holds them.
           {"SELECT * FROM items, items",
            "Binder Error: Ambiguous reference to table \"items\" (duplicate alias \"items\", "
            "explicitly alias one of the tables using \"AS my_alias\")",
            ""},
           {"SELECT item FROM items, items",
            "Binder Error: Ambiguous reference to column name \"item\" (use: \"items.item\" or "
            "\"items.item\")",
            "LINE 1: SELECT item FROM items, items\n               ^"}}) {
    auto rows = run(c.question);
    ASSERT_FALSE(rows) << c.question;
    // get_if gives null when the error is another alternative, such as a refusal or a cancel, so
    // the check below must come before the message is read.
    const auto* failed = std::get_if<QueryFailed>(&rows.error());
    ASSERT_NE(failed, nullptr) << c.question;
    EXPECT_EQ(failed->message, c.message) << c.question;
    EXPECT_EQ(failed->excerpt, c.excerpt) << c.question;
  }
}

// The fixture hands the question straight to run_question with no check beforehand, so this
// refusal shows that run_question checks for itself and does not rely on its caller.
TEST_F(RunQuestion, TheCheckIsMadeAgain) {
  EXPECT_EQ(failure("SELECT * FROM main.items"),
            "“main.items” names another database or schema; a question reads only its run's "
            "relations");
}

// Five copies of 150 rows make 150^5, about 76 billion combinations, so the query cannot simply
// finish before the cancel is noticed.
TEST_F(RunQuestion, ACancelRaisedBeforeTheQueryCancelsIt) {
  const std::atomic<bool> raised = true;
  auto rows = run_question(
      *session_, "SELECT count(*) FROM items a, items b, items c, items d, items e", raised);
  ASSERT_FALSE(rows);
  EXPECT_TRUE(std::holds_alternative<QueryCancelled>(rows.error()));
  EXPECT_EQ(ask_error_text(rows.error()),
            "the query was cancelled while it ran; nothing was answered");
}

TEST_F(RunQuestion, ACancelRaisedWhileTheQueryRunsInterruptsIt) {
  // Made before the question runs, so that the signal of its beginning has somewhere to arrive.
  pelcro::testing::TestSignalPipe signal;
  std::atomic<bool> cancel = false;
  std::chrono::steady_clock::time_point raised{};
  bool began = false;
  // Raised once the question is under way; it would run for hours.
  std::thread raiser([&] {
    // If the signal does not come, began stays false, but the flag is raised regardless, so the
    // long query is still stopped and the test reports the cause instead of hanging.
    began = signal.next("question").has_value();
    // Taken before the flag is set, so the measured time covers the whole delay from cancel to
    // return.
    raised = std::chrono::steady_clock::now();
    cancel = true;
  });
  auto rows = run_question(
      *session_, "SELECT count(*) FROM items a, items b, items c, items d, items e", cancel);
  const auto ended = std::chrono::steady_clock::now();
  // The join also orders the other thread's writes to began and raised, which are not atomic,
  // before they are read here.
  raiser.join();
  EXPECT_TRUE(began) << "the question did not begin";
  ASSERT_FALSE(rows);
  EXPECT_TRUE(std::holds_alternative<QueryCancelled>(rows.error()));
  EXPECT_LT(ended - raised, kPastTheBound);
}

// The watchdog started on its own thread, with the thread's id once it runs.
struct Watchdog {
  std::thread thread;
  // The kernel's id from gettid, which wait_thread_sleeps needs to observe the thread; std::thread
  // does not offer it.
  int tid = 0;
};
// The thread keeps references to watch, cancel and interrupt, so all three must outlive it. The
// promise is moved into the lambda, which is therefore mutable, and the call returns only once the
// thread is running and has reported its id.
Watchdog start_watchdog(QueryWatch& watch, const std::atomic<bool>& cancel,
                        const DuckDbInterrupt& interrupt, std::chrono::milliseconds poll) {
  std::promise<int> started;
  std::future<int> tid = started.get_future();
  std::thread thread([&watch, &cancel, &interrupt, poll, started = std::move(started)]() mutable {
    started.set_value(static_cast<int>(::gettid()));
    watch_query(watch, cancel, interrupt, poll);
  });
  return {std::move(thread), tid.get()};
}

TEST(WatchQuery, TheQuerysEndWakesTheWatchdogAtOnce) {
  const std::atomic<bool> never = false;
  // Only fills the argument: the flag stays false, so there is nothing to interrupt. The database
  // and connection behind the handle are gone once the lambda returns.
  const DuckDbInterrupt none = [] {
    auto db = DuckDbDatabase::open(":memory:");
    auto connection = DuckDbConnection::connect(*db);
    return connection->interrupt_handle();
  }();
  // Polling alone would leave it asleep for minutes; woken, it ends at once.
  constexpr auto kPoll = std::chrono::minutes(5);
  // Repeated with a fresh watch each time, since a lost wake-up depends on timing and could slip
  // through a single round.
  for (int i = 0; i < 15; ++i) {
    QueryWatch watch;
    Watchdog watchdog = start_watchdog(watch, never, none, kPoll);
    // Asleep in its wait: the query ends while it waits, not before it began to.
    ASSERT_TRUE(pelcro::testing::wait_thread_sleeps(watchdog.tid, kHangWait));
    const auto ended = std::chrono::steady_clock::now();
    {
      // The flag is set under the mutex so that the change cannot fall between the watchdog's look
      // at it and its going to sleep, where the notification would be missed.
      std::lock_guard lock(watch.mutex);
      watch.finished = true;
    }
    watch.ended.notify_all();
    watchdog.thread.join();
    ASSERT_LT(std::chrono::steady_clock::now() - ended, kPastTheBound) << "end " << i;
  }
}

// The flag raised before the statement begins: DuckDB clears an interrupt that reaches an idle
// connection, so the watchdog must keep sending it until the work ends.
TEST(WatchQuery, AnInterruptSentBeforeTheStatementBeganIsSentAgain) {
  const std::atomic<bool> raised = true;
  auto db = DuckDbDatabase::open(":memory:");
  ASSERT_TRUE(db);
  auto connection = DuckDbConnection::connect(*db);
  ASSERT_TRUE(connection);
  QueryWatch watch;
  const DuckDbInterrupt interrupt = connection->interrupt_handle();
  // Uses the real poll interval, unlike the test above, because the repeated sending at each look
  // is what is being checked.
  Watchdog watchdog = start_watchdog(watch, raised, interrupt, kCancelPoll);
  // Asleep between two looks: it has sent its first interrupt, to the idle connection.
  ASSERT_TRUE(pelcro::testing::wait_thread_sleeps(watchdog.tid, kHangWait));
  const auto started = std::chrono::steady_clock::now();
  // 100,000 cubed is 10^15 rows, so the statement can only return in time by being interrupted. It
  // fails rather than giving a count.
  auto ran =
      connection->execute("SELECT count(*) FROM range(100000) a, range(100000) b, range(100000) c");
  const auto took = std::chrono::steady_clock::now() - started;
  {
    // Set only after execute has returned, so the watchdog keeps looking and sending for as long
    // as the statement runs.
    std::lock_guard lock(watch.mutex);
    watch.finished = true;
  }
  watch.ended.notify_all();
  watchdog.thread.join();
  EXPECT_FALSE(ran);
  // Sent again at the next look, well within this; unstopped, it would run for hours.
  EXPECT_LT(took, kPastTheBound);
}

// The cell text of the rows, in bytes.
std::size_t cell_text(const QuestionRows& rows) {
  std::size_t bytes = 0;
  for (const auto& row : rows.rows) {
    for (const auto& cell : row) bytes += cell ? cell->size() : 0;
  }
  return bytes;
}

// Reaching the bound exactly is allowed: nothing is cut and no mark is added.
TEST_F(RunQuestion, CellsUpToTheBoundStayWhole) {
  // 64 cells of 16 KiB are 1 MiB exactly.
  auto rows = run("SELECT repeat('x', 16384) AS big FROM items LIMIT 64");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->cut, 0u);
  EXPECT_EQ(cell_text(*rows), kCellTextBound);
  EXPECT_EQ(rows->rows.back(), Cells{std::string(16384, 'x')});
}

TEST_F(RunQuestion, LongCellsShareTheBoundAndEndWithTheMark) {
  // 100 cells of 5 MB: each keeps a hundredth of 1 MiB with its mark, as it is read.
  auto rows = run("SELECT repeat('x', 5000000) AS big FROM items LIMIT 100");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 100u);
  EXPECT_EQ(rows->total, 100u);
  EXPECT_EQ(rows->cut, 100u);
  // Integer division gives 1,048,576 / 100 = 10,485 bytes a cell. The mark takes three of them in
  // UTF-8, leaving 10,482 x, and the hundred cells together hold 1,048,500 bytes.
  const std::string cut = std::string(kCellTextBound / 100 - 3, 'x') + "…";
  for (const auto& row : rows->rows) EXPECT_EQ(row, Cells{cut});
  EXPECT_LE(cell_text(*rows), kCellTextBound);
}

TEST_F(RunQuestion, ShortCellsStayWholeBesideALongOneWhereverItComes) {
  // The two orders put the long cell first and last. Met first, it must still give way to short
  // cells that have not been read yet.
  for (const char* order : {"item", "item DESC"}) {
    auto rows = run(fmt::format(
        "SELECT item, CASE WHEN item = 0 THEN repeat('€', 1000000) ELSE repeat('y', 1000) END "
        "AS text FROM items WHERE item < 100 ORDER BY {}",
        order));
    ASSERT_TRUE(rows) << ask_error_text(rows.error());
    EXPECT_EQ(rows->cut, 1u) << order;
    std::size_t whole = 0;
    for (const auto& row : rows->rows) {
      if (*row[0] == "0") {
        // What the whole cells leave, cut before a three-byte character, and the mark.
        EXPECT_TRUE(row[1]->ends_with("…"));
        EXPECT_TRUE(text::is_utf8(*row[1]));
        // The 99 short cells take 99,000 bytes and the item numbers 190, which leaves at most
        // 949,386 for the long one. This asks for more than 948,576, so a fixed equal share of the
        // bound would fail.
        EXPECT_GT(row[1]->size(), kCellTextBound - 100'000);
      } else {
        EXPECT_EQ(*row[1], std::string(1000, 'y'));
        ++whole;
      }
    }
    EXPECT_EQ(whole, 99u);
    EXPECT_LE(cell_text(*rows), kCellTextBound);
  }
}

// Only a result thousands of columns wide meets these bounds.
TEST_F(RunQuestion, AWideResultIsHeldToTheBoundByItsNullsAndItsNames) {
  std::string nulls = "SELECT NULL AS c0";
  for (int column = 1; column < 3000; ++column) nulls += fmt::format(", NULL AS c{}", column);
  auto rows = run(nulls + " FROM items LIMIT 100");
  ASSERT_TRUE(rows) << ask_error_text(rows.error());
  EXPECT_EQ(rows->total, 100u);
  // Each row costs 12,000 bytes written: 87 of them fit the bound.
  EXPECT_EQ(rows->rows.size(), kCellTextBound / (3000 * kNullCost));

  const std::string alias(10'000, 'x');
  std::string stars = "*";
  // Adds 109 stars to the first, so the 10,000-byte name appears 110 times, at least 1,100,000
  // bytes. Names cannot be cut like cells, so the question fails even though it has a single short
  // row.
  for (int copy = 1; copy < 110; ++copy) stars += ", *";
  auto named = run(fmt::format("SELECT {} FROM (SELECT 1 AS \"{}\")", stars, alias));
  ASSERT_FALSE(named);
  EXPECT_EQ(ask_error_text(named.error()),
            "the query could not be run: the names of its columns hold more than 1,048,576 "
            "bytes, more than an answer can show");
}

TEST_F(RunQuestion, ItemIdsAreCountedOnce) {
  auto count = question_items(*session_, "SELECT * FROM (VALUES (3), (1), (3), (NULL)) v(item)");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2u);
  // The column is found whatever the case of its name, and the closing semicolon is accepted here
  // as in run_question.
  auto all = question_items(*session_, "SELECT item AS ITEM FROM items;");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 150u);
}

TEST_F(RunQuestion, ItemIdsThatAreNotIntegersFail) {
  auto count = question_items(*session_, "SELECT 'x' AS item");
  ASSERT_FALSE(count);
  EXPECT_TRUE(std::holds_alternative<QueryFailed>(count.error()));
}

// Where the ids are counted: as they stream by, by DuckDB from the first id on, or by DuckDB
// once two blocks of ids have been counted.
constexpr std::size_t kStreamed = kDistinctIdsBound;
// No room for even one block, so the first id already passes the bound.
constexpr std::size_t kByDuckDb = 0;
constexpr std::size_t kAfterTwoBlocks = 2 * DistinctIds::kBlockBytes;

struct CountCase {
  const char* name;
  const char* question;
  std::uint64_t count;
};
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

// The count of a question's ids over the same session, beside the sorted ids it once counted.
class ItemCount : public RunQuestion, public ::testing::WithParamInterface<CountCase> {
 protected:
  // The rows of the sorted distinct ids, as the count was once taken.
  std::uint64_t sorted_ids(std::string_view question) {
    // The second condition drops values that are not NULL themselves but cast to NULL, such as a
    // JSON null. The line break before the bracket keeps a line comment at the question's end from
    // swallowing it.
    auto prepared = session_->connection().prepare(
        "SELECT DISTINCT CAST(item AS BIGINT) AS id FROM (" + std::string(question_text(question)) +
        "\n) AS __q WHERE item IS NOT NULL AND id IS NOT NULL ORDER BY 1");
    EXPECT_TRUE(prepared) << question;
    if (!prepared) return 0;
    auto result = prepared->stream();
    EXPECT_TRUE(result) << question;
    std::uint64_t rows = 0;
    // A stream that failed to start skips the loop, and a failed chunk ends it like the last one
    // does, so the count then falls short and the comparison fails.
    while (result) {
      auto chunk = result->next_chunk();
      if (!chunk || !*chunk) break;
      rows += (**chunk).size();
    }
    return rows;
  }
};

// The expected number is first confirmed by plain SQL, then asked of question_items at each bound,
// so moving the count from one place to another must not lose or repeat an id.
TEST_P(ItemCount, IsTheNumberOfDistinctIdsWhereverTheyAreCounted) {
  const CountCase& c = GetParam();
  EXPECT_EQ(sorted_ids(c.question), c.count);
  for (const std::size_t bound : {kStreamed, kByDuckDb, kAfterTwoBlocks}) {
    auto count = question_items(*session_, c.question, bound);
    ASSERT_TRUE(count) << ask_error_text(count.error()) << " (bound " << bound << ")";
    EXPECT_EQ(*count, c.count) << "bound " << bound;
  }
}

// The block edges list ten values, of which -1 and 1024 repeat, leaving 8. The far-apart ids lie
// 4096 from each other, so each needs a block of its own and the two-block bound is soon passed.
// Among the decimals 1.4, 1.0 and 0.6 all round to 1 and 2.5 does not, which gives 2.
INSTANTIATE_TEST_SUITE_P(
    Questions, ItemCount,
    ::testing::Values(
        CountCase{"repeats and nulls", "SELECT * FROM (VALUES (3), (1), (3), (NULL)) v(item)", 2},
        CountCase{"no rows", "SELECT item FROM items WHERE item < 0", 0},
        CountCase{"only nulls", "SELECT NULL::BIGINT AS item FROM items", 0},
        CountCase{"every group", "SELECT item AS ITEM FROM items;", 150},
        CountCase{"each group on both sides",
                  "SELECT item FROM left_lines UNION ALL SELECT item FROM right_lines", 150},
        CountCase{"out of order", "SELECT item FROM items ORDER BY item % 7, item DESC", 150},
        CountCase{"block edges and the extremes",
                  "SELECT * FROM (VALUES (-9223372036854775808), (-1025), (-1024), (-1), (0), "
                  "(1023), (1024), (9223372036854775807), (-1), (1024)) v(item)",
                  8},
        CountCase{"far apart", "SELECT item * 4096 - 300000 AS item FROM items", 150},
        CountCase{"texts that cast to the same id",
                  "SELECT * FROM (VALUES ('7'), ('007'), ('+7'), ('8'), (NULL)) v(item)", 2},
        CountCase{"decimals rounded by the cast",
                  "SELECT * FROM (VALUES (1.4), (1.0), (2.5), (0.6)) v(item)", 2},
        CountCase{"doubles", "SELECT * FROM (VALUES (0.9::DOUBLE), (1.1::DOUBLE)) v(item)", 1},
        CountCase{"booleans", "SELECT * FROM (VALUES (true), (false), (true)) v(item)", 2},
        CountCase{"a JSON null is no id",
                  "SELECT * FROM (VALUES ('null'::JSON), ('null'::JSON), ('4'::JSON)) v(item)", 1},
        CountCase{"a JSON null between ids",
                  "SELECT item FROM (VALUES ('1'::JSON), ('null'::JSON), ('2'::JSON)) t(item)", 2},
        CountCase{"only JSON nulls", "SELECT 'null'::JSON AS item FROM items", 0}),
    pelcro::testing::CaseName{});

// The second question has good ids before the bad one, so a failure midway must not leave a
// partial count. The third is one past the largest BIGINT, and the last has no column called item.
TEST_F(RunQuestion, ItemIdsThatDoNotCastFailWhereverTheyAreCounted) {
  for (const char* question :
       {"SELECT 'x' AS item", "SELECT item FROM items UNION ALL SELECT 'x'",
        "SELECT 9223372036854775808::HUGEINT AS item", "SELECT kind FROM items"}) {
    for (const std::size_t bound : {kStreamed, kByDuckDb}) {
      auto count = question_items(*session_, question, bound);
      ASSERT_FALSE(count) << question;
      EXPECT_TRUE(std::holds_alternative<QueryFailed>(count.error())) << question;
    }
  }
}

TEST(DistinctIds, StopsAtItsBound) {
  // Room for two blocks of 1024 neighbouring ids: 0 and 1023 share one and -1 opens the other. The
  // second 0 is accepted without being counted, while 1024 would need a third block, so it is
  // turned away and the count stays at 3.
  DistinctIds ids(2 * DistinctIds::kBlockBytes);
  EXPECT_TRUE(ids.add(0));
  EXPECT_TRUE(ids.add(1023));
  EXPECT_TRUE(ids.add(-1));
  EXPECT_TRUE(ids.add(0));
  EXPECT_FALSE(ids.add(1024));
  EXPECT_EQ(ids.count(), 3u);
}

}  // namespace
}  // namespace pelcro::ask
