/*
 * Reads JSON through one Reader interface from two sources: text, by way of the lexer lex_, or an
 * already parsed Value when value_mode_ is set. ReaderAccess does the shared work. In text, begin
 * takes a pending colon and white space before a value, and value_pending_ records that a callback
 * has not read its value yet, so it can be skipped. In a Value, next_ points at what to read and
 * take uses it up. Containers call back with the reader placed at a member or element. A tagged
 * record in text is buffered and then read through a second Reader.
 */
#include "common/document_reader.hpp"

#include "common/expected.hpp"
#include "common/plain_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace pelcro::doc {

using namespace words;

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The first match wins. npos stands for a name that is not in the list and must be ruled out
// before the result is used as an index.
std::size_t index_of(std::span<const std::string_view> names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? npos : static_cast<std::size_t>(it - names.begin());
}

std::size_t field_index(std::span<const Field> fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return npos;
}

std::vector<std::string_view> field_names(std::span<const Field> fields) {
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const Field& f : fields) names.push_back(f.name);
  return names;
}

// Which of a record's fields have been met; records rarely have more than 64.
class Seen {
 public:
  // Up to 64 fields fit in bits_ and nothing is allocated. With 65, more_ gets 65 entries, and its
  // being non-empty is what switches test and set over to it.
  explicit Seen(std::size_t n) {
    if (n > 64) more_.assign(n, false);
  }
  // i must be below the n given to the constructor; in the bit form a shift by 64 or more would be
  // undefined.
  bool test(std::size_t i) const { return more_.empty() ? (bits_ >> i) & 1U : more_[i]; }
  void set(std::size_t i) {
    if (more_.empty()) bits_ |= std::uint64_t{1} << i;
    else more_[i] = true;
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> more_;
};

// The part of a buffered value a reader may see: an object without its hidden member, an array
// without its leading elements.
Value visible_copy(const Value& v, std::size_t hide) {
  // hide must be a real index or count, not npos: for an array npos would be cut down to the size
  // and leave no items, so the callers test for it first. With hide at 1, the array [7, 8, 9]
  // becomes [8, 9], while an object loses just the member at index 1.
  Value out;
  out.kind = v.kind;
  if (v.kind == Value::Kind::object) {
    out.members.reserve(v.members.size());
    for (std::size_t i = 0; i < v.members.size(); ++i) {
      if (i != hide) out.members.push_back(v.members[i]);
    }
  } else if (v.kind == Value::Kind::array) {
    out.items.assign(v.items.begin() + static_cast<std::ptrdiff_t>(std::min(hide, v.items.size())),
                     v.items.end());
  } else {
    out = v;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The reader's workings.

struct ReaderAccess {
  using Text = std::string_view;

  // Starts reading one value: the pending ":" of its member, white space, not the end.
  static std::expected<int, JsonError> begin(Reader& r) {
    if (auto s = colon(r); !s) return forward_error(s);
    // From here on the value counts as read, so the caller has to consume it whole: skip_unread
    // will no longer step over it.
    r.value_pending_ = false;
    const int c = r.lex_.skip_ws();
    if (c < 0) return r.lex_.ahead(kEofValue);
    return c;
  }

  // The ":" of the member whose key was read last, when it has not been read yet.
  static Status colon(Reader& r) {
    if (!r.colon_pending_) return {};
    // The colon is left until the value is asked for, so a key the callback refuses fails before a
    // missing colon can. Clearing the flag keeps a peek followed by a read from asking for two
    // colons.
    r.colon_pending_ = false;
    return r.lex_.colon();
  }

  // Undoes the count of enter when the scope ends, on success and on early returns alike. Make it
  // only after enter has succeeded, since a refused enter does not count up.
  struct Nesting {
    Reader& r;
    ~Nesting() { --r.depth_; }
  };
  static bool by_position(const Reader& r) {
    return r.options_.records == RecordForm::by_name_or_position;
  }
  // Steps into an array or object at the current byte.
  static Status enter(Reader& r) {
    // With a limit of 2, "[[" brings depth_ to 2 and a third bracket is refused before it is
    // consumed. depth_ thus stays within the limit, which keeps the subtraction in skip_value from
    // wrapping around.
    if (r.depth_ >= r.options_.depth) return r.lex_.ahead(kRecursion);
    ++r.depth_;
    r.lex_.advance();
    return {};
  }

  // Skips the value at byte c, its arrays and objects counted against the depth limit or not.
  static Status skip_value(Reader& r, int c, bool limited) {
    // The room is what the enclosing containers leave over: a limit of 10 with depth_ at 3 gives 7
    // more levels.
    const std::size_t room =
        limited ? r.options_.depth - r.depth_ : std::numeric_limits<std::size_t>::max();
    return r.lex_.skip_value(c, room);
  }

  // Skips what a callback left unread.
  static Status skip_unread(Reader& r) {
    if (!r.value_pending_) return {};
    return r.skip();
  }

  // The members of the object at "{": member(key) with the reader at its value (what it leaves
  // unread is skipped), then done() after the last one.
  static Status members_of(Reader& r, FunctionRef<Status(Text)> member,
                           FunctionRef<Status()> done) {
    if (auto s = enter(r); !s) return s;
    Nesting nest{r};
    auto body = [&]() -> Status {
      bool first = true;
      std::string scratch;
      while (true) {
        auto key = r.lex_.next_key(first, scratch);
        if (!key) return forward_error(key);
        if (!*key) return done();
        // A key of exactly key_bound bytes passes. The test comes ahead of the callback, so an
        // overlong key is refused whether or not the record declares it.
        if ((*key)->size() > r.options_.key_bound) {
          return r.lex_.here(fmt::format("key longer than {} bytes", r.options_.key_bound));
        }
        // Both flags are set before the callback runs. If it returns without reading, skip_unread
        // sees value_pending_, and the begin inside skip then takes the colon.
        r.colon_pending_ = true;
        r.value_pending_ = true;
        // The key may be a view into scratch, which the next turn reuses, so a callback that keeps
        // the key must copy it, as push_member does.
        if (auto s = member(**key); !s) return s;
        if (auto s = skip_unread(r); !s) return s;
      }
    };
    // Faults from the keys, the callback and done all leave through this line. end_object runs
    // only once done has accepted the object, so a missing field is reported ahead of a fault in
    // the closing.
    if (auto s = body(); !s) return fail(r.lex_.placed_in_object(std::move(s.error())));
    return r.lex_.end_object();
  }

  // The array at "[": elements(next) takes its elements in turn, next() standing the reader at the
  // following one (false at the end); what an element leaves unread is skipped.
  using Next = FunctionRef<std::expected<bool, JsonError>()>;
  static Status elements_of(Reader& r, FunctionRef<Status(Next)> elements) {
    if (auto s = enter(r); !s) return s;
    Nesting nest{r};
    bool first = true;
    auto next = [&]() -> std::expected<bool, JsonError> {
      // The previous element has to be consumed before next_element looks for what follows it.
      // body repeats this skip for the case where elements returns without calling next again.
      if (auto s = skip_unread(r); !s) return forward_error(s);
      auto more = r.lex_.next_element(first);
      if (more && *more) r.value_pending_ = true;
      return more;
    };
    auto body = [&]() -> Status {
      if (auto s = elements(Next(next)); !s) return s;
      return skip_unread(r);
    };
    if (auto s = body(); !s) return fail(r.lex_.placed_in_array(std::move(s.error())));
    return r.lex_.end_array();
  }

  // --- values of the text

  // Reads the rest of an array's elements into items.
  static Status push_values(Reader& r, Next next, std::vector<Value>& items) {
    while (true) {
      auto more = next();
      if (!more) return forward_error(more);
      if (!*more) return {};
      auto item = value(r);
      if (!item) return forward_error(item);
      items.push_back(std::move(*item));
    }
  }

  // Members are appended in the order they are met and a repeated key is kept, not merged, so
  // finding duplicates is left to whoever reads the Value.
  static Status push_member(Reader& r, Text key, std::vector<Member>& members) {
    Member m{std::string(key), {}};
    auto item = value(r);
    if (!item) return forward_error(item);
    m.value = std::move(*item);
    members.push_back(std::move(m));
    return {};
  }

  // Builds the tree by recursion: elements_of and members_of call back into value for their
  // children, and enter bounds how deep that goes. check mirrors these lexer calls, so a change
  // here needs its match there.
  static std::expected<Value, JsonError> value(Reader& r) {
    auto c = begin(r);
    if (!c) return forward_error(c);
    Value v;
    switch (*c) {
      case 'n':
        if (auto s = r.lex_.literal("null"); !s) return forward_error(s);
        return v;
      case 't':
      case 'f': {
        v.kind = Value::Kind::boolean;
        v.boolean = *c == 't';
        if (auto s = r.lex_.literal(v.boolean ? "true" : "false"); !s) return forward_error(s);
        return v;
      }
      case '"': {
        std::string scratch;
        auto s = r.lex_.string(&scratch);
        if (!s) return forward_error(s);
        v.kind = Value::Kind::string;
        // The lexer's view may lie in the text or in scratch, and comparing the data pointers
        // tells which. Scratch can then be moved out, while a view of the text gets its own copy.
        v.text = s->data() == scratch.data() ? std::move(scratch) : std::string(*s);
        return v;
      }
      case '[': {
        v.kind = Value::Kind::array;
        if (auto s = elements_of(r, [&](Next next) { return push_values(r, next, v.items); }); !s)
          return forward_error(s);
        return v;
      }
      case '{': {
        v.kind = Value::Kind::object;
        auto member = [&](Text key) { return push_member(r, key, v.members); };
        if (auto s = members_of(r, member, [] { return Status{}; }); !s) return forward_error(s);
        return v;
      }
      default:
        if (starts_number(*c)) {
          auto n = r.lex_.number(false);
          if (!n) return forward_error(n);
          v.kind = Value::Kind::number;
          v.number_kind = n->kind;
          // The spelling is kept, so 1 and 1.0 stay apart and digits beyond 64 bits are still
          // there for as_i128 to read later.
          v.text = std::string(n->text);
          return v;
        }
        return r.lex_.ahead(kExpectedValue);
    }
  }

  // Walks the value at the reader as value() reads it, through the same lexer calls in the same
  // order, so it fails where and as value() would, but keeps nothing: one string's scratch is
  // reused, and no tree is built.
  static Status check(Reader& r, std::string& scratch) {
    auto c = begin(r);
    if (!c) return forward_error(c);
    switch (*c) {
      case 'n': return r.lex_.literal("null");
      case 't': return r.lex_.literal("true");
      case 'f': return r.lex_.literal("false");
      case '"': {
        // The decoded string is dropped at once, which is why nested calls can share the one
        // buffer.
        auto s = r.lex_.string(&scratch);
        if (!s) return forward_error(s);
        return {};
      }
      case '[': {
        auto items = [&](Next next) -> Status {
          while (true) {
            auto more = next();
            if (!more) return forward_error(more);
            if (!*more) return {};
            if (auto s = check(r, scratch); !s) return s;
          }
        };
        return elements_of(r, items);
      }
      case '{':
        return members_of(
            r, [&](Text) { return check(r, scratch); }, [] { return Status{}; });
      default:
        if (starts_number(*c)) {
          auto n = r.lex_.number(false);
          if (!n) return forward_error(n);
          return {};
        }
        return r.lex_.ahead(kExpectedValue);
    }
  }

  // --- buffered values

  struct Slot {
    const Value* v;
    // For an object this is the index of the one hidden member; for an array it is the number of
    // leading items passed over. npos hides nothing.
    std::size_t hide;
    bool hides(std::size_t i) const { return i == hide; }
    std::size_t first_item() const { return hide == npos ? 0 : std::min(hide, v->items.size()); }
    std::size_t visible_members() const {
      // npos lies past the size, so an object with nothing hidden is counted whole.
      return v->members.size() - (hide < v->members.size() ? 1 : 0);
    }
  };

  // Hands over the value and clears next_ and hide_, so a second read without a new stand_at fails
  // here. The Slot keeps the pointer and the hidden index, which frees next_ for the children
  // while the caller still works on the parent.
  static std::expected<Slot, JsonError> take(Reader& r) {
    if (r.next_ == nullptr) return fail(custom("no value left to read"));
    Slot s{r.next_, r.hide_};
    r.next_ = nullptr;
    r.hide_ = npos;
    return s;
  }

  // The buffered value, which must be of the kind expected.
  static std::expected<Slot, JsonError> take(Reader& r, Value::Kind kind,
                                             std::string_view expecting) {
    // A value of the wrong kind is used up as well. Reads that accept several kinds call the plain
    // take and look at the kind themselves.
    auto s = take(r);
    if (s && s->v->kind != kind) return fail(invalid_type(s->v->unexpected(), expecting));
    return s;
  }

  // The child is shown whole: a hidden part belongs to the value a tagged read handed over, not to
  // what lies inside it.
  static void stand_at(Reader& r, const Value& v) {
    r.next_ = &v;
    r.hide_ = npos;
  }

  // The visible members of a buffered object: member(key) with the reader at its value.
  static Status buffered_members(Reader& r, const Slot& s, FunctionRef<Status(Text)> member) {
    const auto& members = s.v->members;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (s.hides(i)) continue;
      stand_at(r, members[i].value);
      if (auto st = member(members[i].key); !st) return st;
      // Drops a value the callback left unread, as skip_unread does for text, so a later read
      // cannot pick it up by mistake.
      r.next_ = nullptr;
    }
    return {};
  }

  static std::expected<std::size_t, JsonError> variant_name(
      std::string_view name, std::span<const std::string_view> variants) {
    const std::size_t i = index_of(variants, name);
    if (i == npos) return fail(unknown_variant(name, variants));
    return i;
  }

  // --- the reads shared by both sources

  static std::expected<Int128, JsonError> integer(Reader& r, Int128 lo, Int128 hi,
                                                  std::string_view name) {
    if (r.value_mode_) {
      auto s = take(r, Value::Kind::number, name);
      if (!s) return forward_error(s);
      return integer_in_range(s->v->number(), lo, hi, name);
    }
    auto c = begin(r);
    if (!c) return forward_error(c);
    if (!starts_number(*c)) return r.lex_.invalid_type_at(*c, name);
    auto n = r.lex_.number(false);
    if (!n) return forward_error(n);
    auto v = integer_in_range(*n, lo, hi, name);
    // integer_in_range knows the number but not where it stands, so its fault gets a position
    // here. The buffered branch above has none to add.
    if (!v) return fail(r.located(std::move(v.error())));
    return v;
  }

  template <class T>
  static std::expected<T, JsonError> typed(Reader& r, std::string_view name) {
    // Bounds travel as Int128 so that one function serves the types from i8 to u64: the lowest i64
    // and the highest u64 both fit.
    auto v = integer(r, static_cast<Int128>(std::numeric_limits<T>::min()),
                     static_cast<Int128>(std::numeric_limits<T>::max()), name);
    if (!v) return forward_error(v);
    return static_cast<T>(*v);
  }

  // Both sources share on_key and missing: members_of calls missing as its done step, while the
  // buffered path calls it by hand after the last member. Members may come in any order. A
  // defaulted field that is absent is accepted without its read being called.
  static Status struct_from_object(Reader& r, std::span<const Field> fields, Unknown unknown,
                                   const Slot* buffered) {
    Seen seen(fields.size());
    auto on_key = [&](std::string_view key) -> Status {
      const std::size_t i = field_index(fields, key);
      if (i == npos) {
        if (unknown == Unknown::refuse) return fail(unknown_field(key, field_names(fields)));
        // The member is skipped here and not left to skip_unread, which would count its nesting
        // against the depth limit whatever the undeclared option says.
        return r.skip_undeclared();
      }
      // By the time a repeat is refused the first value has already been read, so the target may
      // be partly filled when this fails.
      if (seen.test(i)) return fail(duplicate_field(fields[i].name));
      seen.set(i);
      return fields[i].read(r);
    };
    auto missing = [&]() -> Status {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // The first absent field in the order of the span is the one reported, however many are
        // missing.
        if (!seen.test(i) && fields[i].presence == Presence::required)
          return fail(missing_field(fields[i].name));
      }
      return {};
    };
    if (!buffered) return members_of(r, on_key, missing);
    if (auto s = buffered_members(r, *buffered, on_key); !s) return s;
    return missing();
  }

  // Matches elements to fields by their order in the span. With three fields of which only the
  // last is defaulted, [1, 2] is accepted and the third read is not called, while [1] fails with
  // length 1.
  static Status struct_from_array(Reader& r, std::string_view expecting,
                                  std::span<const Field> fields, Surplus surplus,
                                  const Slot* buffered) {
    const auto wrong_length = [&](std::size_t length) {
      return fail(invalid_length(length, with_elements(expecting, fields.size())));
    };
    if (buffered) {
      const auto& items = buffered->v->items;
      std::size_t at = buffered->first_item();
      std::size_t taken = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (at >= items.size()) {
          if (fields[i].presence == Presence::defaulted) continue;
          return wrong_length(i);
        }
        stand_at(r, items[at++]);
        ++taken;
        if (auto s = fields[i].read(r); !s) return s;
        r.next_ = nullptr;
      }
      if (at < items.size()) {
        // Only visible items are counted. Four items with the first hidden and two fields leave at
        // = 3 and taken = 2, so the length is 2 + (4 - 3) = 3.
        const std::size_t length = taken + (items.size() - at);
        if (surplus == Surplus::counted) return wrong_length(length);
        return fail(invalid_length(length, in_sequence(taken)));
      }
      return {};
    }
    return elements_of(r, [&](Next next) -> Status {
      std::size_t taken = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        auto more = next();
        if (!more) return forward_error(more);
        if (!*more) {
          if (fields[i].presence == Presence::defaulted) continue;
          return wrong_length(i);
        }
        ++taken;
        if (auto s = fields[i].read(r); !s) return s;
      }
      // With Surplus::trailing the extra elements are left for end_array to meet. When fewer
      // elements than fields were taken, the end of the array has been reached already and there
      // is nothing to count.
      if (surplus == Surplus::trailing || taken < fields.size()) return {};
      // The elements past the fields are skipped to the "]", where the length is refused.
      std::size_t length = taken;
      // Each call of next skips the element before it, so the surplus is stepped over without
      // being kept. Four elements for two fields end with length 4.
      while (true) {
        auto more = next();
        if (!more) return forward_error(more);
        if (!*more) break;
        ++length;
      }
      if (length == taken) return {};
      return wrong_length(length);
    });
  }

  // Elements of an array, for read_array (every element) and read_tuple (exactly n).
  static Status elements(Reader& r, std::string_view expecting, std::optional<std::size_t> exactly,
                         FunctionRef<Status(std::size_t)> element) {
    if (r.value_mode_) {
      auto s = take(r, Value::Kind::array, expecting);
      if (!s) return forward_error(s);
      const auto& items = s->v->items;
      const std::size_t first = s->first_item();
      const std::size_t count = items.size() - first;
      // Elements are read before the count is judged. For a tuple of 3, two items fail at i = 2
      // with length 2 after two callbacks, and five items fail after the third callback with
      // length 5.
      const std::size_t n = exactly.value_or(count);
      for (std::size_t i = 0; i < n; ++i) {
        if (i >= count) return fail(invalid_length(i, expecting));
        stand_at(r, items[first + i]);
        if (auto st = element(i); !st) return st;
        r.next_ = nullptr;
      }
      if (count > n) return fail(invalid_length(count, in_sequence(n)));
      return {};
    }
    auto c = begin(r);
    if (!c) return forward_error(c);
    if (*c != '[') return r.lex_.invalid_type_at(*c, expecting);
    return elements_of(r, [&](Next next) -> Status {
      // A tuple stops after its last element without asking for another. elements_of then goes on
      // to end_array, which is where a surplus element is met.
      for (std::size_t i = 0; !exactly || i < *exactly; ++i) {
        auto more = next();
        if (!more) return forward_error(more);
        if (!*more) return exactly ? Status(fail(invalid_length(i, expecting))) : Status{};
        if (auto s = element(i); !s) return s;
      }
      return {};
    });
  }

  // Serves for a variant given as a value and, in read_enum, for the key of a one-member object.
  // In the second case the caller sets the colon flag itself afterwards.
  static std::expected<std::size_t, JsonError> variant_in_text(
      Reader& r, std::span<const std::string_view> variants) {
    auto c = begin(r);
    if (!c) return forward_error(c);
    if (*c != '"') return r.lex_.invalid_type_at(*c, kVariantIdentifier);
    std::string scratch;
    auto name = r.lex_.string(&scratch);
    if (!name) return forward_error(name);
    auto v = variant_name(*name, variants);
    if (!v) return fail(r.located(std::move(v.error())));
    return v;
  }

  static std::expected<std::size_t, JsonError> variant_in_value(
      const Value& v, std::span<const std::string_view> variants) {
    if (v.kind == Value::Kind::string) return variant_name(v.text, variants);
    // A buffered variant may also be given by index, which text does not allow. With three
    // variants, 2 is taken and 3 is refused; -0 is a negative_int and so counts as a wrong type.
    if (v.kind == Value::Kind::number && v.number_kind == Number::Kind::unsigned_int) {
      const std::uint64_t i = *v.number().as_u64();
      if (i < variants.size()) return static_cast<std::size_t>(i);
      return fail(invalid_value(Unexpected::unsigned_int(i),
                                fmt::format("variant index 0 <= i < {}", variants.size())));
    }
    return fail(invalid_type(v.unexpected(), kVariantIdentifier));
  }

  // In an object the tag may stand anywhere, so the other members are buffered up to the closing
  // brace and body runs only then. In an array the tag must be the first element. The Reader given
  // to body looks at the local rest, so body must not keep it or pointers into its values.
  static Status tagged_in_text(Reader& r, int c, std::string_view tag, std::string_view expecting,
                               std::span<const std::string_view> variants,
                               FunctionRef<Status(std::size_t, Reader&)> body) {
    Value rest;
    std::size_t variant = npos;
    if (c == '{') {
      rest.kind = Value::Kind::object;
      auto member = [&](Text key) -> Status {
        if (key != tag) return push_member(r, key, rest.members);
        // npos doubles as the mark that no tag has been met, so a second tag is refused even when
        // it names the same variant.
        if (variant != npos) return fail(duplicate_field(tag));
        auto v = variant_in_text(r, variants);
        if (!v) return forward_error(v);
        variant = *v;
        return {};
      };
      auto done = [&]() -> Status {
        if (variant == npos) return fail(missing_field(tag));
        return {};
      };
      if (auto s = members_of(r, member, done); !s) return s;
    } else if (c == '[' && by_position(r)) {
      rest.kind = Value::Kind::array;
      auto elements = [&](Next next) -> Status {
        auto more = next();
        if (!more) return forward_error(more);
        if (!*more) return fail(missing_field(tag));
        auto v = variant_in_text(r, variants);
        if (!v) return forward_error(v);
        variant = *v;
        return push_values(r, next, rest.items);
      };
      if (auto s = elements_of(r, elements); !s) return s;
    } else {
      return r.lex_.invalid_type_at(c, expecting);
    }
    // Only the record form is carried over; the depth and key limits were already applied while
    // rest was being filled. The tag was not stored in rest, so nothing has to be hidden.
    Reader sub(rest, r.options_.records);
    return body(variant, sub);
  }

  static Status tagged_in_value(Reader& r, std::string_view tag, std::string_view expecting,
                                std::span<const std::string_view> variants,
                                FunctionRef<Status(std::size_t, Reader&)> body) {
    auto slot = take(r);
    if (!slot) return forward_error(slot);
    Value owned;
    const Value* v = slot->v;
    // A Reader can hide one part only, and the tag found below needs that place. A value that
    // already has a hidden part, as when one tagged read follows another on the same record, is
    // first copied without it. owned is declared out here because sub points to it until body
    // returns.
    if (slot->hide != npos) {
      owned = visible_copy(*v, slot->hide);
      v = &owned;
    }
    Reader sub(*v, r.options_.records);
    std::size_t variant = npos;
    if (v->kind == Value::Kind::object) {
      for (std::size_t i = 0; i < v->members.size(); ++i) {
        if (v->members[i].key != tag) continue;
        if (variant != npos) return fail(duplicate_field(tag));
        auto found = variant_in_value(v->members[i].value, variants);
        if (!found) return forward_error(found);
        variant = *found;
        // The loop goes on after this so that a second tag is refused. For an object hide_ is the
        // tag's index; for an array, below, it is a count, and 1 passes over the tag at the front.
        sub.hide_ = i;
      }
      if (variant == npos) return fail(missing_field(tag));
    } else if (v->kind == Value::Kind::array && by_position(r)) {
      if (v->items.empty()) return fail(missing_field(tag));
      auto found = variant_in_value(v->items.front(), variants);
      if (!found) return forward_error(found);
      variant = *found;
      sub.hide_ = 1;
    } else {
      return fail(invalid_type(v->unexpected(), expecting));
    }
    return body(variant, sub);
  }
};

using A = ReaderAccess;

// peek casts one enum to the other, so the enumerators must keep the same order. Two of them are
// pinned here; a change to either enum has to keep the rest in step.
static_assert(static_cast<int>(Reader::Kind::object) == static_cast<int>(Value::Kind::object) &&
                  static_cast<int>(Reader::Kind::number) == static_cast<int>(Value::Kind::number),
              "Reader::Kind mirrors Value::Kind");

// ---------------------------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text, ReadOptions options) : lex_(text), options_(options) {}

// Keeps a pointer to value, which must outlive the Reader. next_ starts there, so one top-level
// value can be read before take reports that none is left.
Reader::Reader(const Value& value, RecordForm records) : value_mode_(true), next_(&value) {
  options_.records = records;
}

// Takes the colon and white space but not the value. value_pending_ stays as it was, so a read may
// follow, and a value that was only peeked at is still skipped.
std::expected<Reader::Kind, JsonError> Reader::peek() {
  if (value_mode_) {
    if (next_ == nullptr) return fail(custom("no value left to read"));
    return static_cast<Kind>(next_->kind);
  }
  if (auto s = A::colon(*this); !s) return forward_error(s);
  const int c = lex_.skip_ws();
  if (c < 0) return lex_.ahead(kEofValue);
  switch (c) {
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    default:
      if (starts_number(c)) return Kind::number;
      return lex_.ahead(kExpectedValue);
  }
}

std::expected<bool, JsonError> Reader::read_bool() {
  constexpr std::string_view kExpecting = "a boolean";
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::boolean, kExpecting);
    if (!s) return forward_error(s);
    return s->v->boolean;
  }
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  if (*c != 't' && *c != 'f') return lex_.invalid_type_at(*c, kExpecting);
  // The first byte only chooses which word to expect; literal checks the rest, so "tru" fails
  // here.
  if (auto s = lex_.literal(*c == 't' ? "true" : "false"); !s) return forward_error(s);
  return *c == 't';
}

std::expected<std::string, JsonError> Reader::read_string() {
  constexpr std::string_view kExpecting = "a string";
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::string, kExpecting);
    if (!s) return forward_error(s);
    return s->v->text;
  }
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  if (*c != '"') return lex_.invalid_type_at(*c, kExpecting);
  std::string scratch;
  auto s = lex_.string(&scratch);
  if (!s) return forward_error(s);
  // As in value(), a string that was decoded into scratch is returned without another copy.
  if (s->data() == scratch.data()) return scratch;
  return std::string(*s);
}

std::expected<std::uint8_t, JsonError> Reader::read_u8() {
  return A::typed<std::uint8_t>(*this, "u8");
}
std::expected<std::uint16_t, JsonError> Reader::read_u16() {
  return A::typed<std::uint16_t>(*this, "u16");
}
std::expected<std::uint32_t, JsonError> Reader::read_u32() {
  return A::typed<std::uint32_t>(*this, "u32");
}
std::expected<std::uint64_t, JsonError> Reader::read_u64() {
  return A::typed<std::uint64_t>(*this, "u64");
}
std::expected<std::int8_t, JsonError> Reader::read_i8() {
  return A::typed<std::int8_t>(*this, "i8");
}
std::expected<std::int16_t, JsonError> Reader::read_i16() {
  return A::typed<std::int16_t>(*this, "i16");
}
std::expected<std::int32_t, JsonError> Reader::read_i32() {
  return A::typed<std::int32_t>(*this, "i32");
}
std::expected<std::int64_t, JsonError> Reader::read_i64() {
  return A::typed<std::int64_t>(*this, "i64");
}

std::expected<Int128, JsonError> Reader::read_i128() {
  constexpr std::string_view kExpecting = "i128";
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::number, kExpecting);
    if (!s) return forward_error(s);
    const Number n = s->v->number();
    // as_i128 gives nullopt both for a fraction and for an integer beyond 128 bits. Testing the
    // syntax first keeps them apart: 2.5 is a wrong type, a 40-digit integer is out of range.
    if (!n.integer_syntax()) return fail(invalid_type(n.unexpected(), kExpecting));
    auto v = n.as_i128();
    if (!v) return fail(custom(std::string(kOutOfRange)));
    return *v;
  }
  // A 128-bit integer in text is read by its digits alone: anything else there is "invalid number".
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  return lex_.i128();
}

std::expected<Number, JsonError> Reader::read_number() {
  constexpr std::string_view kExpecting = "a number";
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::number, kExpecting);
    if (!s) return forward_error(s);
    return s->v->number();
  }
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  if (!starts_number(*c)) return lex_.invalid_type_at(*c, kExpecting);
  return lex_.number(false);
}

Status Reader::read_unit(std::string_view expecting) {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return forward_error(s);
    const Value& v = *s->v;
    // A parsed copy also takes an empty object for null, as buffered values always have.
    if (v.kind == Value::Kind::null) return {};
    // Hidden members do not count, so a tagged object that holds nothing but its tag also reads as
    // a unit.
    if (v.kind == Value::Kind::object && s->visible_members() == 0) return {};
    return fail(invalid_type(v.unexpected(), expecting));
  }
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  if (*c != 'n') return lex_.invalid_type_at(*c, expecting);
  return lex_.literal("null");
}

Status Reader::skip() {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return forward_error(s);
    return {};
  }
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  return A::skip_value(*this, *c, true);
}

// Differs from skip only in text, where the option decides whether nesting inside the member
// counts against the depth limit.
Status Reader::skip_undeclared() {
  if (value_mode_) return skip();
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  return A::skip_value(*this, *c, options_.undeclared == UndeclaredDepth::limited);
}

Status Reader::check_value() {
  if (value_mode_) {
    // A Value has been parsed already, so taking it is all there is to do.
    auto s = A::take(*this);
    if (!s) return forward_error(s);
    return {};
  }
  std::string scratch;
  return A::check(*this, scratch);
}

std::expected<Value, JsonError> Reader::read_value() {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return forward_error(s);
    // Leaves out the tag of a tagged read, so the copy holds just what the other reads would show.
    if (s->hide != npos) return visible_copy(*s->v, s->hide);
    return *s->v;
  }
  return A::value(*this);
}

// Keys reach the callback in document order and repeats are passed on, so a callback that cannot
// take a key twice has to refuse it itself.
Status Reader::read_object(std::string_view expecting,
                           FunctionRef<Status(std::string_view)> member) {
  if (value_mode_) {
    auto s = A::take(*this, Value::Kind::object, expecting);
    if (!s) return forward_error(s);
    return A::buffered_members(*this, *s, member);
  }
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  if (*c != '{') return lex_.invalid_type_at(*c, expecting);
  return A::members_of(*this, member, [] { return Status{}; });
}

Status Reader::read_array(std::string_view expecting, FunctionRef<Status(std::size_t)> element) {
  return A::elements(*this, expecting, std::nullopt, element);
}

Status Reader::read_tuple(std::string_view expecting, std::size_t n,
                          FunctionRef<Status(std::size_t)> element) {
  return A::elements(*this, expecting, n, element);
}

Status Reader::read_struct(std::string_view expecting, std::span<const Field> fields,
                           Unknown unknown, Surplus surplus) {
  // The address of the Slot tells the shared helpers to use the buffered path, and nullptr sends
  // them to the text. The Slot lives in this frame, which is long enough because the helpers
  // finish before returning. An array is taken as a record only when the record form allows it.
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return forward_error(s);
    if (s->v->kind == Value::Kind::object)
      return A::struct_from_object(*this, fields, unknown, &*s);
    if (s->v->kind == Value::Kind::array && A::by_position(*this)) {
      return A::struct_from_array(*this, expecting, fields, surplus, &*s);
    }
    return fail(invalid_type(s->v->unexpected(), expecting));
  }
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  if (*c == '{') return A::struct_from_object(*this, fields, unknown, nullptr);
  if (*c == '[' && A::by_position(*this))
    return A::struct_from_array(*this, expecting, fields, surplus, nullptr);
  return lex_.invalid_type_at(*c, expecting);
}

std::expected<std::size_t, JsonError> Reader::read_variant(
    std::span<const std::string_view> variants) {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return forward_error(s);
    return A::variant_in_value(*s->v, variants);
  }
  return A::variant_in_text(*this, variants);
}

Status Reader::read_tagged(std::string_view tag, std::string_view expecting,
                           std::span<const std::string_view> variants,
                           FunctionRef<Status(std::size_t, Reader&)> body) {
  if (value_mode_) return A::tagged_in_value(*this, tag, expecting, variants, body);
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  return A::tagged_in_text(*this, *c, tag, expecting, variants, body);
}

// The flag tells the callback whether a payload follows: "a" gives false and there is no value to
// read, while {"a": 1} gives true with the reader at the 1.
Status Reader::read_enum(std::span<const std::string_view> variants,
                         FunctionRef<Status(std::size_t, bool)> variant) {
  if (value_mode_) {
    auto s = A::take(*this);
    if (!s) return forward_error(s);
    const Value& v = *s->v;
    if (v.kind == Value::Kind::string) {
      auto i = A::variant_name(v.text, variants);
      if (!i) return forward_error(i);
      return variant(*i, false);
    }
    if (v.kind != Value::Kind::object) return fail(invalid_type(v.unexpected(), "string or map"));
    // Counted before the callback runs, so an empty object or one with two visible members is
    // refused without choosing a variant.
    if (s->visible_members() != 1)
      return fail(invalid_value(Unexpected::map(), "map with a single key"));
    return A::buffered_members(*this, *s, [&](std::string_view key) -> Status {
      auto i = A::variant_name(key, variants);
      if (!i) return forward_error(i);
      return variant(*i, true);
    });
  }
  auto c = A::begin(*this);
  if (!c) return forward_error(c);
  if (*c == '"') {
    auto i = A::variant_in_text(*this, variants);
    if (!i) return forward_error(i);
    return variant(*i, false);
  }
  if (*c != '{') return lex_.ahead(kExpectedValue);
  if (auto s = A::enter(*this); !s) return s;
  A::Nesting nest{*this};
  auto i = A::variant_in_text(*this, variants);
  if (!i) return forward_error(i);
  // Puts the reader in the state members_of gives its callbacks, so reading the payload takes the
  // colon first and leaving it unread gets it skipped below.
  colon_pending_ = true;
  value_pending_ = true;
  if (auto s = variant(*i, true); !s) return s;
  if (auto s = A::skip_unread(*this); !s) return s;
  const int e = lex_.skip_ws();
  // Only the closing brace ends the object. A comma is refused too, so a second member fails with
  // kExpectedValue, and running out of text gives kEofObject.
  if (e == '}') {
    lex_.advance();
    return {};
  }
  return lex_.here(e < 0 ? kEofObject : kExpectedValue);
}

std::expected<std::size_t, JsonError> Reader::read_unit_enum(
    std::span<const std::string_view> variants) {
  std::size_t chosen = 0;
  auto s = read_enum(variants, [&](std::size_t i, bool has_payload) -> Status {
    chosen = i;
    // A payload is allowed if it is a unit, so {"a": null} gives the same index as "a".
    if (has_payload) return read_unit();
    return {};
  });
  if (!s) return forward_error(s);
  return chosen;
}

Status Reader::read_with_records(RecordForm records, FunctionRef<Status()> read) {
  // The form holds for whatever read reaches, nested records included, and is put back when read
  // returns a fault as well as when it succeeds.
  const RecordForm document = std::exchange(options_.records, records);
  auto s = read();
  options_.records = document;
  return s;
}

Status Reader::finish() {
  if (value_mode_) return {};
  // White space may follow the value; another byte there is an error.
  if (lex_.skip_ws() >= 0) return lex_.ahead(kTrailingChars);
  return {};
}

JsonError Reader::located(JsonError e) const {
  if (value_mode_) return e;
  return lex_.located(std::move(e));
}

// ---------------------------------------------------------------------------------------------
// Typed reading

namespace {
template <class T, class F>
Status assign(T& out, F&& read) {
  // out is written only after the read has succeeded, so a failure leaves its old value in place.
  auto v = read();
  if (!v) return forward_error(v);
  out = std::move(*v);
  return {};
}
}  // namespace

// These overloads choose the read by the type of out, so the integer ones bring the range of that
// type with them: 300 read into a std::uint8_t is a fault, not a truncated 44.
Status read(Reader& r, bool& out) {
  return assign(out, [&] { return r.read_bool(); });
}
Status read(Reader& r, std::string& out) {
  return assign(out, [&] { return r.read_string(); });
}
Status read(Reader& r, std::uint8_t& out) {
  return assign(out, [&] { return r.read_u8(); });
}
Status read(Reader& r, std::uint16_t& out) {
  return assign(out, [&] { return r.read_u16(); });
}
Status read(Reader& r, std::uint32_t& out) {
  return assign(out, [&] { return r.read_u32(); });
}
Status read(Reader& r, std::uint64_t& out) {
  return assign(out, [&] { return r.read_u64(); });
}
Status read(Reader& r, std::int8_t& out) {
  return assign(out, [&] { return r.read_i8(); });
}
Status read(Reader& r, std::int16_t& out) {
  return assign(out, [&] { return r.read_i16(); });
}
Status read(Reader& r, std::int32_t& out) {
  return assign(out, [&] { return r.read_i32(); });
}
Status read(Reader& r, std::int64_t& out) {
  return assign(out, [&] { return r.read_i64(); });
}
Status read(Reader& r, Int128& out) {
  return assign(out, [&] { return r.read_i128(); });
}
Status read(Reader& r, Value& out) {
  return assign(out, [&] { return r.read_value(); });
}

Status check_value(std::string_view text, ReadOptions options) {
  // Most stored documents are written compactly: those are taken without the reader's walk.
  if (plain::is_plain_json(text, options.depth, options.key_bound)) return {};
  // A no from the quick test does not condemn the text: the full walk decides, and it alone
  // produces the fault. Both get the same depth and key bounds, and the quick test must not accept
  // what the walk would refuse.
  return read_document(
      text, [](Reader& r) { return r.check_value(); }, options);
}

// The tree owns copies of its keys, strings and number spellings, so it does not depend on text
// afterwards.
std::expected<Value, JsonError> parse_value(std::string_view text, ReadOptions options) {
  return read_document(
      text, [](Reader& r) { return r.read_value(); }, options);
}

}  // namespace pelcro::doc
