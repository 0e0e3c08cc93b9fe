/*
 * Tests handle_native_command by building a CommandCall whose Responder records each answer, then
 * checking the Outcome the call settles with. The fixture runs calls against an app wired to
 * recording desktop and console doubles. It reads the ChunkStore's pending transfers to prove that
 * refused calls store nothing. Cases cover argument checks, exact command-name matching, chunks
 * reassembled into a draft, a transfer id already bound to printing, the attachment command's
 * recipient rules, and a Responder that answers only once.
 */
#include "program/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>

#include "core/chunk_store.h"
#include "core/paths.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::HasSubstr;

// A page call and what the page got back.
struct PageCall {
  // The responder lambda captures this, so a PageCall must stay where it was built; a copy or move
  // would leave the callback writing into the old object.
  explicit PageCall(std::string command, shell::CommandArgs args)
      : call{std::move(command), std::move(args), shell::Responder([this](const Outcome& o) {
               // Counts every answer, so run_args can require exactly one answer from a handled
               // call and none from an unhandled one.
               ++answers;
               outcome = o;
             })} {}
  shell::CommandCall call;
  int answers = 0;
  Outcome outcome;
};

class NativeCommands : public testing::TempDirTest {
 protected:
  // Runs a call with JSON arguments; nullopt when the handler did not take it.
  std::optional<Outcome> run(std::string command, std::string_view json) {
    return run_args(std::move(command), shell::CommandArgs(boost::json::parse(json)));
  }
  // Every call goes through a PageCall so the answer count is checked; a failed EXPECT_EQ is
  // recorded but the outcome is still returned.
  std::optional<Outcome> run_args(std::string command, shell::CommandArgs args) {
    PageCall page(std::move(command), std::move(args));
    const bool handled = handle_native_command(app_, page.call);
    EXPECT_EQ(page.answers, handled ? 1 : 0);
    if (!handled) return std::nullopt;
    return page.outcome;
  }
  // Number of transfers the ChunkStore still holds; 0 shows that a refused or completed transfer
  // left nothing behind.
  std::size_t pending() { return app_.state<ChunkStore>().transfers.size(); }

  testing::RecordingDesktop desktop_;
  testing::RecordingConsole console_;
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

// The refusal expected for any chunkIndex that is not a JSON unsigned integer that fits in 64
// bits.
const std::string kBadIndex =
    "invalid argument 'chunkIndex' of command 'send_email_chunk_cmd': expected an unsigned 64-bit whole number";

TEST_F(NativeCommands, RefusesBadArgumentsAndStoresNothing) {
  struct Case {
    std::string_view args;
    std::string error;
  };
  // Each case breaks one rule: chunkIndex given as a string, a fraction, a negative, exponent
  // form, or one past the largest 64-bit unsigned value; a missing or mistyped key; or an array
  // instead of an object. When transferId is among several wrong keys, transferId is the one
  // reported.
  const Case cases[] = {
      {R"({"transferId":"t","chunkIndex":"3","totalChunks":2,"chunkData":""})", kBadIndex},
      {R"({"transferId":"t","chunkIndex":1.5,"totalChunks":2,"chunkData":""})", kBadIndex},
      {R"({"transferId":"t","chunkIndex":-1,"totalChunks":2,"chunkData":""})", kBadIndex},
      {R"({"transferId":"t","chunkIndex":1e2,"totalChunks":2,"chunkData":""})", kBadIndex},
      {R"({"transferId":"t","chunkIndex":18446744073709551616,"totalChunks":2,"chunkData":""})", kBadIndex},
      {R"({"transferId":"t","chunkIndex":0,"totalChunks":2})",
       "invalid argument 'chunkData' of command 'send_email_chunk_cmd': the key is missing"},
      {R"({"chunkIndex":0,"chunkData":""})",
       "invalid argument 'transferId' of command 'send_email_chunk_cmd': the key is missing"},
      {R"({"transferId":7,"chunkIndex":0,"totalChunks":1,"chunkData":""})",
       "invalid argument 'transferId' of command 'send_email_chunk_cmd': expected a string"},
      {R"({"transferId":"t","chunkIndex":0,"totalChunks":1,"chunkData":"","fileName":5})",
       "invalid argument 'fileName' of command 'send_email_chunk_cmd': expected a string or null"},
      {R"([1,2])",
       "invalid argument 'transferId' of command 'send_email_chunk_cmd': the arguments are not a JSON object"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("send_email_chunk_cmd", c.args), Outcome(fail(c.error))) << c.args;
  // Raw bytes instead of JSON arguments are refused the same way, again naming transferId.
  EXPECT_EQ(run_args("send_email_chunk_cmd", shell::RawBytes{"\x01\x02"}),
            Outcome(fail("invalid argument 'transferId' of command 'send_email_chunk_cmd': the call carried raw bytes "
                         "instead of a JSON object")));
  EXPECT_EQ(pending(), 0u);
}

TEST_F(NativeCommands, OnlyTheExactNamesAreTaken) {
  // Names match exactly, with case and trailing space counted; other commands, a plug-in's
  // included, are not taken, so run returns nullopt.
  for (auto name : {"Send_Email_Chunk_Cmd", "send_email_chunk_cmd ", "open_outlook", "", "plugin:opener|open_url"})
    EXPECT_FALSE(run(name, "{}").has_value()) << name;
  // The text the page receives for a name that no handler took.
  EXPECT_EQ(shell::command_not_found("Send_Email_Chunk_Cmd"), "Command Send_Email_Chunk_Cmd not found");
}

TEST_F(NativeCommands, ChunksBecomeADraftWhenTheLastArrives) {
  // Chunks may arrive out of order; index 1 of 2 arriving first is only stored and acknowledged.
  EXPECT_EQ(
      run("send_email_chunk_cmd",
          R"({"transferId":"t","chunkIndex":1,"totalChunks":2,"chunkData":"M=","fileName":null,"to":"ann, bob","subject":"S"})"),
      Outcome("chunk 1/2 received"));
  // Index 0 completes the transfer. A null field does not replace a value another chunk gave, so
  // To and Subject come from the first call and the name from this one.
  EXPECT_EQ(
      run("send_email_chunk_cmd",
          R"({"transferId":"t","chunkIndex":0,"totalChunks":2,"chunkData":"YW","fileName":"ab.txt","to":null,"body":""})"),
      Outcome("Opened draft email with attachment: ab.txt"));
  // The attachment is the chunk data joined in index order, "YW" then "M=", and decoded; it is
  // written under the temp folder's vsk-ambrelin directory.
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / "ab.txt"), "ac");
  const auto draft = desktop_.last_opened();
  EXPECT_THAT(draft, HasSubstr("\r\nTo: ann, bob\r\nSubject: S\r\n"));
  // Completing a transfer removes it from the store.
  EXPECT_EQ(pending(), 0u);
}

TEST_F(NativeCommands, ATransferPendingForPrintingIsRefused) {
  // Starting transfer p through the print path binds its id to printing, so the email command may
  // not add chunks to it.
  ASSERT_TRUE(
      receive_chunk(app_, {{"transfer_id", "p"}, {"chunk_index", "0"}, {"total_chunks", "2"}}, TransferAction::Print));
  EXPECT_EQ(run("send_email_chunk_cmd", R"({"transferId":"p","chunkIndex":1,"totalChunks":2,"chunkData":""})"),
            Outcome(fail("transfer_id 'p' is already used for another action")));
}

TEST_F(NativeCommands, OpenOutlookTakesItsFourArguments) {
  const auto file = tmp_ / "a b.pdf";
  std::ofstream(file) << "%PDF-";
  const auto args = [&](std::string_view recipients) {
    // A Windows path's backslashes are escaped in its JSON string.
    return R"({"filePath":)" + boost::json::serialize(boost::json::string(path_text(file))) + R"(,"recipients":)" +
           std::string(recipients) + R"(,"body":"B","subject":"S"})";
  };
  const std::string bad =
      "invalid argument 'recipients' of command 'open_outlook_with_attachment': expected an array of strings";
  // A bare string and an array holding a non-string are both refused with the same text.
  EXPECT_EQ(run("open_outlook_with_attachment", args(R"("ann")")), Outcome(fail(bad)));
  EXPECT_EQ(run("open_outlook_with_attachment", args(R"(["ann", 5])")), Outcome(fail(bad)));
  // An empty array is accepted and gives an empty To header.
  EXPECT_EQ(run("open_outlook_with_attachment", args("[]")), Outcome("Opened draft email with attachment: a b.pdf"));
  EXPECT_THAT(desktop_.last_opened(), HasSubstr("\r\nTo: \r\nSubject: S\r\n"));
  // Recipients pass as they came: not trimmed, not split.
  EXPECT_TRUE(*run("open_outlook_with_attachment", args(R"([" ann ", "b,c"])")));
  EXPECT_THAT(desktop_.last_opened(), HasSubstr("\r\nTo:  ann , b,c\r\n"));
  // A missing file fails with the platform's own message for a missing folder, taken from the test
  // support.
  EXPECT_EQ(
      run("open_outlook_with_attachment", R"({"filePath":"/nonexistent/x","recipients":[],"body":"","subject":""})"),
      Outcome(fail("Failed to read file: " + testing::system_errors().missing_folder)));
}

// Only the first of resolve and reject reaches the callback; later ones are dropped.
TEST(Responder, AnswersOnce) {
  int answers = 0;
  shell::Responder responder([&](const Outcome&) { ++answers; });
  responder.resolve("a");
  responder.reject("b");
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace ambrelin
