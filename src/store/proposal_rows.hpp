#pragma once
// The agent proposals with their decisions, and the turns of one configuration conversation,
// as the showing of proposals reads them; and the recording of a new proposal. The reads run
// on the connection and in the transaction the caller holds; the writes inside the caller's
// write transaction on the read-write connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/function_ref.hpp"
#include "store/control_store.hpp"
#include "store/core_error.hpp"
#include "values/time.hpp"

namespace pelcro {

// A person's decision on a proposal.
struct ProposalDecisionCells {
  std::string_view kind;
  std::optional<std::string_view> reason;
  std::string_view by;
  Instant at;
  std::string_view outcome;  // a JSON document
};

// One row of the proposals' statement: a proposal joined with one of its decisions (none while
// it has none). Its texts are views: into the statement, valid until its cursor steps again, or
// into the Kept copy that holds them.
struct ProposalCells {
  std::int64_t id = 0;
  std::string_view connection;
  std::string_view session;
  std::string_view client;
  std::string_view kind;  // the request's kind name
  std::optional<std::string_view> recon;
  std::string_view target;
  std::string_view request;   // the stored request
  std::string_view evidence;  // a JSON document
  std::string_view base;      // a JSON document
  std::string_view fingerprint;
  Instant made_at;
  std::optional<ProposalDecisionCells> decision;
};

// Hands `each` every text of the row, for Kept.
void each_text(ProposalCells& row, FunctionRef<void(std::string_view&)> each);

// A row of views kept past the next step of the statement it was read from: its texts copied
// into one block it owns and its views pointed there. The one way such a row is kept; its type
// names its texts by an `each_text(Cells&, FunctionRef<void(std::string_view&)>)` beside it.
template <class Cells>
class Kept : public Cells {
 public:
  explicit Kept(const Cells& cells) : Cells(cells) { hold(); }
  Kept(const Kept& other) : Cells(other) { hold(); }
  Kept& operator=(const Kept& other) {
    if (this != &other) *this = Kept(other);
    return *this;
  }
  // The block moves whole, the views with it.
  Kept(Kept&&) noexcept = default;
  Kept& operator=(Kept&&) noexcept = default;
  ~Kept() = default;

 private:
  void hold() {
    std::size_t size = 0;
    each_text(static_cast<Cells&>(*this), [&](std::string_view& text) { size += text.size(); });
    bytes_ = std::make_unique_for_overwrite<char[]>(size);
    char* free = bytes_.get();
    each_text(static_cast<Cells&>(*this), [&](std::string_view& text) {
      char* start = free;
      free = std::copy(text.begin(), text.end(), free);
      text = std::string_view(start, text.size());
    });
  }

  std::unique_ptr<char[]> bytes_;
};

using ProposalRow = Kept<ProposalCells>;

// The conditions a proposal read may take. They are the program's own texts; nothing the
// agent sends can become part of the statement.
enum class ProposalCondition {
  ById,     // "p.id = ?1": one parameter, the proposal id
  All,      // "1 = 1": no parameter
  AboveId,  // "p.id > ?1": one parameter, the id the rows lie above
  BelowId,  // "p.id < ?1": one parameter, the id the rows lie below
};

// Every proposal the condition selects, highest id first, each joined with its decision (one
// row per decision row, in the order the decisions were made). The parameters must be as many
// as the condition takes.
std::expected<std::vector<ProposalRow>, CoreError> read_proposals(ControlStore& store,
                                                                  ProposalCondition condition,
                                                                  Params params);

// The rows of read_proposals one at a time, for a reader that uses each as it is stepped and
// keeps few: a store of a million proposals is never held at once. It must not outlive the
// store or the transaction it was opened in.
class ProposalCursor {
 public:
  static std::expected<ProposalCursor, CoreError> open(ControlStore& store,
                                                       ProposalCondition condition, Params params);
  // The next row, left in the statement (valid until the next step), or none after the last; a
  // row that cannot be read fails.
  std::expected<std::optional<ProposalCells>, CoreError> next();

 private:
  explicit ProposalCursor(Statement statement) : statement_(std::move(statement)) {}
  Statement statement_;
};

// One row of a table read on its own for the proposals' statement, with the first of its cells
// that failed to read as that statement reads it (the same column, at the same index).
template <class Cells>
struct ReadCells {
  Cells cells;
  std::optional<WorkspaceError> unreadable;
};

// An agent_decision row with the proposal it joins: the id that "d.proposal = p.id" finds equal
// to its proposal (none when no integer id would be), and its cells; decision is none when its
// kind is NULL.
struct StoredDecision {
  std::int64_t row = 0;  // its rowid
  std::optional<std::int64_t> proposal;
  std::optional<ProposalDecisionCells> decision;
};

// agent_decision's rows from rowid `from` on, in rowid order (with `only`, the row of that rowid
// alone), for a reader that joins them to their proposals itself. None when the table has no
// row ids.
class DecisionCursor {
 public:
  static std::expected<std::optional<DecisionCursor>, CoreError> open(ControlStore& store,
                                                                      std::int64_t from,
                                                                      bool only = false);
  // The next row, its texts left in the statement (valid until the next step); none after the
  // last.
  std::expected<std::optional<ReadCells<StoredDecision>>, CoreError> next();

 private:
  explicit DecisionCursor(Statement statement) : statement_(std::move(statement)) {}
  Statement statement_;
};

// Which of agent_proposal's rows a ProposalOnlyCursor reads, by an id: those of id at most it or
// above it (highest id first), or the one of that id.
enum class ProposalRange { AtMost, Above, At };

// agent_proposal's rows without their decisions (the cells' decision is none).
class ProposalOnlyCursor {
 public:
  static std::expected<ProposalOnlyCursor, CoreError> open(ControlStore& store, std::int64_t id,
                                                           ProposalRange range);
  std::expected<std::optional<ReadCells<ProposalCells>>, CoreError> next();

 private:
  explicit ProposalOnlyCursor(Statement statement) : statement_(std::move(statement)) {}
  Statement statement_;
};

// The connection of the proposal of this id, when it has one that is a text.
std::expected<std::optional<std::string>, CoreError> proposal_connection(ControlStore& store,
                                                                         std::int64_t id);

// The agent_proposal row to insert (its id is the database's).
struct NewProposal {
  std::string connection{};
  std::string session{};
  std::string client{};
  std::string kind{};
  std::optional<std::string> recon{};
  std::string target{};
  std::string request{};   // the stored request
  std::string evidence{};  // compact JSON text
  std::string base{};      // compact JSON text
  std::string fingerprint{};
  Instant made_at{};
};

// The lowest-numbered proposal with this fingerprint that still stands: no person decided it,
// or a person rejected or only presented it (an accepted or inapplicable one may be proposed
// anew). None when there is no such proposal.
std::expected<std::optional<std::int64_t>, CoreError> find_standing_proposal(
    ControlStore& store, std::string_view fingerprint);

// The lowest-numbered run request of this reconciliation (agent_proposal.recon) that no person
// has decided yet, whatever it was measured on. None when there is no such proposal.
std::expected<std::optional<std::int64_t>, CoreError> find_pending_run_request(
    ControlStore& store, std::string_view recon);

// Inserts the proposal inside the caller's write transaction; gives its id.
std::expected<std::int64_t, CoreError> insert_proposal(ControlStore& store,
                                                       const NewProposal& proposal);

// A turn of a conversation, its texts views as ProposalCells' are.
struct ChatTurnCells {
  std::string_view scope;  // "draft:{id}" for a draft's configuration conversation
  std::uint32_t seq = 0;
  Instant at;
  std::string_view by;
  std::string_view kind;  // among them "accepted", "rejected", "remeasured"
  std::string_view body;
};

void each_text(ChatTurnCells& turn, FunctionRef<void(std::string_view&)> each);

using ChatTurn = Kept<ChatTurnCells>;

// Every turn of the conversation, lowest seq first.
std::expected<std::vector<ChatTurn>, CoreError> read_chat_turns(ControlStore& store,
                                                                std::string_view scope);

// The turns of read_chat_turns passed to `each` as they are stepped (valid while it runs), none
// kept. A turn that cannot be read fails the whole read, as it fails read_chat_turns, after
// `each` saw the turns before it.
std::expected<void, CoreError> each_chat_turn(ControlStore& store, std::string_view scope,
                                              FunctionRef<void(const ChatTurnCells&)> each);

// chat_turn's rows of a text scope from rowid `from` on, in rowid order, each passed to `each`
// with its rowid and its scope, and its cells or the failure read_chat_turns would meet on it
// (valid while it runs); `each` says whether to go on. Rows of another scope are passed over: no
// conversation's scope equals them. False, nothing read, when the table has no row ids.
std::expected<bool, CoreError> each_chat_turn_from(
    ControlStore& store, std::int64_t from,
    FunctionRef<bool(std::int64_t rowid, std::string_view scope,
                     const std::expected<ChatTurnCells, CoreError>& turn)>
        each);

}  // namespace pelcro
