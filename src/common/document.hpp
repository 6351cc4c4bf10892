#pragma once
// The pull reader of stored JSON documents ("run.json", staging documents, stored requests, ...):
// the one include that gives its whole interface.
//
// Its faults keep the words, and the places, that the stored documents' readers have always
// reported, because those texts are this system's own: "missing field `scale`",
// "invalid type: string \"x\", expected u8", "trailing characters at line 1 column 9", ...
//
//   document_messages.hpp  the words of its faults, without positions
//   document_numbers.hpp   numbers kept as written, read as integers of each width
//   document_value.hpp     a value read whole into a tree
//   document_lexer.hpp     the text as tokens, and where each fault is placed
//   document_reader.hpp    the Reader, typed fields, records and enumerations, ReadOptions
//
// Typed record readers are written once against Reader:
//
//   Status read(doc::Reader& r, Decimal& d) {
//     return r.read_struct("struct Decimal", {doc::field("units", d.units), doc::field("scale",
//     d.scale)});
//   }
//   auto dec = doc::read_document(text, [](doc::Reader& r) -> std::expected<Decimal, JsonError> {
//     Decimal d; if (auto s = read(r, d); !s) return forward_error(s); return d; });
//
// Positions: 1-based lines, columns counting bytes. Nesting: ReadOptions says how many arrays
// and objects may be open at once (128 unless a document says otherwise) and whether the value
// of a member a record does not declare counts against that or is skipped at any depth. Forms:
// ReadOptions also says whether a record may stand as an array of its fields (the default) or
// only as an object by field name. Numbers keep their text exactly; integers beyond 64 bits can
// be read exactly (read_i128).
#include "common/document_reader.hpp"
