/*
 * Tests receiving a document as numbered base64 chunks: parse_number_text for the index and total,
 * and receive_chunk. Each transfer_id stays pending in the app's ChunkStore state until enough
 * chunks have counted. Then the texts are joined in index order, decoded, and printed or sent as
 * an email attachment through a fake desktop. The first chunk of an identifier fixes its action,
 * total and texts, and a completion that passes or fails on the document frees the identifier.
 * Each fixture wires its own fake desktop and recording console into app_, so files written, items
 * opened and console lines can be read back afterwards.
 */
#include "core/chunk_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/base64.h"
#include "core/payload.h"
#include "core/print.h"
#include "testing/fake_desktop.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only ASCII digits after at most one '+' are taken, and leading zeros are fine. Empty text, a bad
// character and a value above UINT64_MAX each get their own message.
TEST(NumberText, AcceptsDigitsWithOneOptionalPlus) {
  struct Case {
    std::string_view text;
    std::expected<std::uint64_t, std::string> result;
  };
  // Wraps a message as the error side of the expected result.
  const auto err = [](std::string s) { return std::unexpected(std::move(s)); };
  const Case cases[] = {
      {"0", 0},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"", err("cannot parse integer from empty string")},
      {"+", err("invalid digit found in string")},
      {"-", err("invalid digit found in string")},
      {"-1", err("invalid digit found in string")},
      {"++7", err("invalid digit found in string")},
      {"1.0", err("invalid digit found in string")},
      {"1e3", err("invalid digit found in string")},
      {"0x10", err("invalid digit found in string")},
      {" 7", err("invalid digit found in string")},
      {"7 ", err("invalid digit found in string")},
      {"\xD9\xA7", err("invalid digit found in string")},  // an Arabic-Indic seven
      {"18446744073709551616", err("number too large to fit in target type")},
      {"99999999999999999999999", err("number too large to fit in target type")},
      // Scanned from the left: what comes first decides.
      {"1x99999999999999999999999", err("invalid digit found in string")},
      {"99999999999999999999999x", err("number too large to fit in target type")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number_text(c.text), c.result) << "'" << c.text << "'";
}

class ChunkStoreTest : public ::testing::Test {
 protected:
  // Defaults to the print action, the one most tests use.
  Outcome send(ChunkParams params, TransferAction action = TransferAction::Print) {
    return receive_chunk(app_, std::move(params), action);
  }
  // The numbers are passed as text so tests can send malformed ones.
  static ChunkParams chunk(std::string id, std::string index, std::string total, std::string data) {
    return {{"transfer_id", id}, {"chunk_index", index}, {"total_chunks", total}, {"chunk_data", data}};
  }
  // insert_or_assign, so an existing key such as chunk_data is replaced, not kept.
  static ChunkParams with(ChunkParams params, std::string key, std::string value) {
    params.insert_or_assign(std::move(key), std::move(value));
    return params;
  }
  // Transfers still waiting for chunks; completed or freed ones are gone from the map.
  std::size_t pending() { return app_.state<ChunkStore>().transfers.size(); }
  // Path a printed document is written to, under a folder named with the job number.
  static std::filesystem::path print_job(std::uint64_t job, std::string_view name) {
    return testing::fake_path("/tmp/vsk-ambrelin/print-jobs/7-" + std::to_string(job)) / name;
  }
  // Folder where emailed attachments are saved before the draft is opened.
  static std::filesystem::path saved(std::string_view name) { return testing::fake_path("/tmp/vsk-ambrelin") / name; }

  testing::FakeDesktop desktop_;
  testing::RecordingConsole console_;
  // Declared after desktop_ and console_, and members are built in declaration order, so both
  // exist before the app borrows them.
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

// Presence is checked in the order transfer_id, chunk_index, total_chunks, and the index is parsed
// before the total. For example, an empty index with total "x" reports the empty-string error.
TEST_F(ChunkStoreTest, MissingOrBadKeysLeaveTheStoreUntouched) {
  struct Case {
    ChunkParams params;
    std::string_view error;
  };
  const Case cases[] = {
      {{}, "missing transfer_id"},
      {{{"transfer_id", "t"}}, "missing chunk_index"},
      {{{"transfer_id", "t"}, {"total_chunks", "x"}}, "missing chunk_index"},
      {{{"transfer_id", "t"}, {"chunk_index", "0"}}, "missing total_chunks"},
      {{{"transfer_id", "t"}, {"chunk_index", ""}, {"total_chunks", "x"}}, "cannot parse integer from empty string"},
      {{{"transfer_id", "t"}, {"chunk_index", "0"}, {"total_chunks", "-1"}}, "invalid digit found in string"},
      {{{"transfer_id", "t"}, {"chunk_index", "0"}, {"total_chunks", "18446744073709551616"}},
       "number too large to fit in target type"},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.params).error(), c.error);
  EXPECT_THAT(console_.out_lines(), IsEmpty());
  EXPECT_EQ(pending(), 0u);
}

TEST_F(ChunkStoreTest, ChunksInAnyOrderAreJoinedInIndexOrder) {
  const auto named = [](ChunkParams p) { return with(std::move(p), "file_name", "doc.pdf"); };
  // file_name comes only on the first chunk to arrive, index 2, so texts are taken from the first
  // arrival, not from index 0.
  EXPECT_EQ(send(named(chunk("t", "2", "3", "MS4wCg=="))), Outcome("chunk 1/3 received"));
  // "+0" and "001" parse to 0 and 1; the count in each message is chunks received, not the index.
  EXPECT_EQ(send(chunk("t", "+0", "3", "JVBERi")), Outcome("chunk 2/3 received"));
  EXPECT_EQ(send(chunk("t", "001", "3", "0x")),
            Outcome("Sent '" + print_job(0, "doc.pdf").string() + "' to the default printer"));
  EXPECT_THAT(console_.out_lines(),
              ElementsAre("Chunk 1/3 received for transfer t", "Chunk 2/3 received for transfer t",
                          "Chunk 3/3 received for transfer t"));
  // The decoded join of indices 0, 1 and 2 in that order, whatever order they came in.
  EXPECT_EQ(desktop_.file(print_job(0, "doc.pdf")), "%PDF-11.0\n");
  EXPECT_EQ(pending(), 0u);
}

TEST_F(ChunkStoreTest, TotalsOfOneAndZero) {
  EXPECT_TRUE(send(with(chunk("one", "0", "1", "JVBERi0="), "file_name", "a.pdf")));
  // With a total of 0 the chunk counts but its text is not part of the empty document.
  EXPECT_EQ(send(with(chunk("zero", "0", "0", "JVBERi0="), "file_name", "a.pdf")).error(),
            "file_data is not a valid PDF payload");
  // Both transfers are freed, though only the total-of-one document was printed.
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(desktop_.printed().size(), 1u);
}

TEST_F(ChunkStoreTest, ARepeatedIndexKeepsTheLaterTextAndDoesNotCount) {
  EXPECT_EQ(send(with(chunk("t", "0", "2", "bad!"), "file_name", "a.pdf")), Outcome("chunk 1/2 received"));
  // Resending index 0 leaves the count at 1 but replaces "bad!", so the joined text decodes.
  EXPECT_EQ(send(chunk("t", "0", "2", "JVBE")), Outcome("chunk 1/2 received"));
  EXPECT_TRUE(send(chunk("t", "1", "2", "Ri0=")));
}

TEST_F(ChunkStoreTest, AMissingIndexKeepsTheTransferUntilItArrives) {
  EXPECT_TRUE(send(with(chunk("t", "0", "3", "JVBE"), "file_name", "a.pdf")));
  EXPECT_TRUE(send(chunk("t", "2", "3", "LTE=")));
  // An index past the total still counts, so the count reaches 3 with index 1 absent; completion
  // fails and the transfer stays pending.
  EXPECT_EQ(send(chunk("t", "7", "3", "ignored")).error(), "missing chunk 1");
  EXPECT_EQ(pending(), 1u);
  EXPECT_TRUE(send(chunk("t", "1", "3", "Ri0x")));
  EXPECT_EQ(desktop_.file(print_job(0, "a.pdf")), "%PDF-1-1");
  EXPECT_EQ(pending(), 0u);
}

TEST_F(ChunkStoreTest, OnlyTheFirstChunkSetsTheTextsButALateNameFillsAnEmptyOne) {
  EXPECT_TRUE(send(with(with(chunk("t", "0", "3", ""), "to", "ann"), "subject", "first"), TransferAction::Email));
  // From this chunk only file_name fills the empty name; its "to" and its total of 9 are ignored,
  // since the first chunk set them.
  EXPECT_TRUE(
      send(with(with(chunk("t", "1", "9", "YWJj"), "file_name", "late.txt"), "to", "eve"), TransferAction::Email));
  // A failed parse leaves the store untouched: neither the chunk nor its name counts.
  EXPECT_EQ(send(with(chunk("t", "2", "x", ""), "file_name", "ignored.txt"), TransferAction::Email).error(),
            "invalid digit found in string");
  // Total 1 is ignored; this third counted chunk meets the stored total of 3.
  EXPECT_EQ(send(with(chunk("t", "2", "1", ""), "file_name", "ignored.txt"), TransferAction::Email),
            Outcome("Opened draft email with attachment: late.txt"));
  EXPECT_EQ(desktop_.file(saved("late.txt")), "abc");
  const auto draft = desktop_.last_opened();
  EXPECT_THAT(draft, ::testing::HasSubstr("\r\nTo: ann\r\nSubject: first\r\n"));
  // The attachment appears in the draft as its base64 text.
  EXPECT_THAT(draft, ::testing::HasSubstr("\r\n\r\nYWJj\r\n"));
  ASSERT_EQ(desktop_.opened().size(), 1u);
  EXPECT_EQ(desktop_.opened()[0].filename(), "outlook_draft.eml");
}

TEST_F(ChunkStoreTest, AnIdentifierStaysBoundToItsActionUntilCompleted) {
  EXPECT_TRUE(send(with(chunk("t", "0", "2", "JVBE"), "file_name", "a.pdf"), TransferAction::Print));
  console_.clear();
  // A second action on a pending identifier is refused with no console line, and the pending
  // transfer is left as it was.
  EXPECT_EQ(send(chunk("t", "1", "2", "Ri0="), TransferAction::Email).error(),
            "transfer_id 't' is already used for another action");
  EXPECT_THAT(console_.out_lines(), IsEmpty());
  EXPECT_TRUE(send(chunk("t", "1", "2", "Ri0="), TransferAction::Print));
  // Free again: the next first chunk decides action, total and texts anew.
  EXPECT_EQ(send(with(chunk("t", "0", "2", "YQ=="), "file_name", "b.txt"), TransferAction::Email),
            Outcome("chunk 1/2 received"));
  EXPECT_EQ(app_.state<ChunkStore>().transfers.at("t").action, TransferAction::Email);
}

TEST_F(ChunkStoreTest, AFailedCompletionFreesTheIdentifier) {
  struct Case {
    ChunkParams params;
    std::string error;
  };
  // Completion fails for a missing name, a name with a path, and bad padding; each one frees the
  // identifier.
  const Case cases[] = {
      {chunk("t", "0", "1", "YQ=="), "file_name must be a plain file name without a path"},
      {with(chunk("t", "0", "1", "YQ=="), "file_name", "a/b.txt"),
       "file_name must be a plain file name without a path"},
      {with(chunk("t", "0", "1", "QQ"), "file_name", "b.txt"), "Failed to save file: Decoding failed: Invalid padding"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(c.params, TransferAction::Email).error(), c.error);
    EXPECT_EQ(pending(), 0u);
  }
  EXPECT_FALSE(desktop_.file(saved("b.txt")));
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(ChunkStoreTest, ARefusedWriteNamesThePathWithItsLastSeparator) {
  // A folder already at the target path makes the write fail; the message joins folder and name
  // with "/".
  desktop_.put_folder(saved("b.txt"));
  EXPECT_EQ(send(with(chunk("t", "0", "1", "YQ=="), "file_name", "b.txt"), TransferAction::Email).error(),
            "Failed to save file: Failed to write file to " + testing::fake_path("/tmp/vsk-ambrelin").string() +
                "/b.txt: " + testing::fake_error_text(testing::FakeError::is_a_folder));
}

TEST_F(ChunkStoreTest, ACopiedChunkLeavesTheCallersParametersAsTheyWere) {
  const ChunkParams params = with(chunk("t", "0", "2", "JVBE"), "file_name", "a.pdf");
  // Passed as an lvalue, so the chunk text must be taken from a copy.
  EXPECT_EQ(receive_chunk(app_, params, TransferAction::Print), Outcome("chunk 1/2 received"));
  EXPECT_EQ(params.at("chunk_data"), "JVBE");
  EXPECT_TRUE(send(chunk("t", "1", "2", "Ri0=")));
}

// Whatever the order and however the payload is cut, the document is what decoding the joined
// chunk texts gives: the "," of a prefix in a later chunk, offsets counted over the whole text,
// a chunk sent again after later ones.
TEST_F(ChunkStoreTest, TheDocumentIsTheDecodedJoinInEveryOrder) {
  // Plain text, a data: prefix, a comma in the middle, a '*', missing padding and a trailing
  // newline; the expected result is decoding the whole payload at once.
  const std::string_view payloads[] = {
      "JVBERi0xLjcK",   "data:application/pdf;base64,JVBERi0xLjcK", "JVBERi0x,JVBERi0=", "JVBERi0xL*cK", "JVBERi0xLjc",
      "JVBERi0xLjcK\n",
  };
  enum class Order { InOrder, Reversed, FirstAgainBeforeTheLast };
  std::uint64_t transfer = 0;
  for (const auto payload : payloads) {
    const auto expected = decode_base64_payload(payload);
    for (std::size_t size = 1; size <= 5; ++size) {
      std::vector<std::string> pieces;
      for (std::size_t at = 0; at < payload.size(); at += size) pieces.emplace_back(payload.substr(at, size));
      for (const auto order : {Order::InOrder, Order::Reversed, Order::FirstAgainBeforeTheLast}) {
        const auto id = std::to_string(transfer++);
        const auto total = std::to_string(pieces.size());
        // Read before completion so the job's file path can be predicted.
        const auto job = app_.state<PrintJobCounter>().peek();
        std::vector<std::size_t> indices(pieces.size());
        std::iota(indices.begin(), indices.end(), 0);
        if (order == Order::Reversed) std::reverse(indices.begin(), indices.end());
        if (order == Order::FirstAgainBeforeTheLast) {
          // With one piece there is no distinct last chunk to hold back.
          if (pieces.size() < 2) continue;
          // A first text that is decoded, then replaced once later chunks have followed it.
          (void)send(with(chunk(id, "0", total, "garbage!"), "file_name", "a.pdf"));
          // Rotates every index but the last, so 0 is resent just before the end: for four pieces,
          // [0,1,2,3] becomes [1,2,0,3].
          std::rotate(indices.begin(), indices.begin() + 1, indices.end() - 1);
        }
        // Starts as a failure, so a transfer that never completes cannot pass.
        Outcome outcome = fail("never completed");
        for (const auto i : indices)
          outcome = send(with(chunk(id, std::to_string(i), total, pieces[i]), "file_name", "a.pdf"));
        const auto where = std::string(payload) + " / " + std::to_string(size) + " / " + std::to_string(int(order));
        if (!expected) {
          // The exact message must match, so offsets in it count over the whole joined text.
          EXPECT_EQ(outcome, fail(expected.error())) << where;
          continue;
        }
        ASSERT_TRUE(outcome) << where << ": " << outcome.error();
        EXPECT_EQ(desktop_.file(print_job(job, "a.pdf")), *expected) << where;
      }
    }
  }
  EXPECT_EQ(pending(), 0u);
}

// Large texts are decoded where they lie and written as they are, small ones gathered into blocks.
TEST_F(ChunkStoreTest, ADocumentOfSomeMebibytesInSmallChunksAndInLargeOnes) {
  std::string document = "%PDF-";
  // Grows just past 3 MiB with a repeating byte pattern, so the document crosses every chunk size
  // used below.
  for (std::size_t i = 0; document.size() < (3u << 20) + 1; ++i) document += static_cast<char>(i * 7 % 251);
  std::string payload = "data:application/pdf;base64,";
  base64_encode_append(payload, document);
  std::uint64_t transfer = 0;
  // Chunk sizes from small to larger than 1 MiB, covering both the gathered path and the in-place
  // path.
  for (const std::size_t size : {std::size_t{4099}, std::size_t{1} << 20, std::size_t{1500000}}) {
    const auto id = std::to_string(transfer++);
    // Ceiling division, so a shorter last chunk is still sent; substr stops at the end of the
    // payload.
    const std::size_t total = (payload.size() + size - 1) / size;
    const auto job = app_.state<PrintJobCounter>().peek();
    Outcome outcome = fail("never completed");
    for (std::size_t i = 0; i < total; ++i)
      outcome = send(with(chunk(id, std::to_string(i), std::to_string(total), payload.substr(i * size, size)),
                          "file_name", "a.pdf"));
    ASSERT_TRUE(outcome) << size << ": " << outcome.error();
    EXPECT_EQ(desktop_.file(print_job(job, "a.pdf")), document) << size;
  }
}

// A first chunk may claim any total: the room kept for the document is not taken on its word.
TEST_F(ChunkStoreTest, AnyClaimedTotalIsTakenWithoutThatMuchRoom) {
  // The largest possible total with a 1000-byte text must be taken without reserving room for that
  // many chunks.
  EXPECT_EQ(send(chunk("t", "0", "18446744073709551615", std::string(1000, 'A'))),
            Outcome("chunk 1/18446744073709551615 received"));
  // An empty text under the same claim is taken too, and both transfers stay pending.
  EXPECT_EQ(send(chunk("u", "0", "18446744073709551615", "")), Outcome("chunk 1/18446744073709551615 received"));
  EXPECT_EQ(pending(), 2u);
}

}  // namespace
}  // namespace ambrelin
