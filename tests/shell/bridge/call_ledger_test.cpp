// A call resent by message after its request reached the program runs at
// most once and gets the first run's reply.
#include <gtest/gtest.h>

#include "bridge/testing.hpp"
#include "bridge/transport.hpp"

using namespace orvane::shell;

namespace {

// The ledgers below are constructed with this key, so calls carrying it are recorded. It has the
// same 20-character length as make_invoke_key's output.
const std::string kKey = "k0123456789abcdefghi";

// A call of page load `page` (the ledger's calls below come from page 1).
BridgeCall call(std::uint32_t callback, std::uint32_t error, std::string command = "atelier_download",
                std::string key = kKey, std::uint64_t page = 1) {
  BridgeCall c;
  c.command = std::move(command);
  c.callback = callback;
  c.error = error;
  c.invoke_key = std::move(key);
  c.page = page;
  return c;
}

// Collects the replies a reply function receives.
struct Replies {
  // Every reply ends up here, whichever function delivered it.
  std::vector<BridgeReply> got;
  // Keeps the shared pointers themselves, so tests can check use_count and buffer identity.
  std::vector<SharedReply> shared_got;
  ReplyFn fn() {
    return [this](BridgeReply r) { got.push_back(std::move(r)); };
  }
  SharedReplyFn shared() {
    return [this](SharedReply r) {
      // Copies the pointee into `got`, so both kinds of collector can be read the same way, and
      // keeps the pointer as well.
      got.push_back(*r);
      shared_got.push_back(std::move(r));
    };
  }
};

TEST(CallLedger, ResendOfAFinishedCallGetsTheFirstReplyWithoutRunning) {
  CallLedger ledger(kKey);
  Replies primary, resend;
  // primary returns the function that finishes the call. Calling it delivers the reply to the
  // wrapped transport function and records the reply in the ledger.
  ReplyFn reply = ledger.primary(1, call(10, 11), primary.shared());
  reply(BridgeReply::ok_json("first"));
  ASSERT_EQ(primary.got.size(), 1u);
  // true means the ledger handled the resend itself, here by replying at once with the stored
  // first reply.
  EXPECT_TRUE(ledger.resent(call(10, 11), resend.fn()));
  ASSERT_EQ(resend.got.size(), 1u);
  EXPECT_EQ(resend.got[0].text, R"("first")");
}

TEST(CallLedger, ResendWhileTheCallRunsWaitsForItsReply) {
  CallLedger ledger(kKey);
  Replies primary, resend;
  ReplyFn reply = ledger.primary(1, call(10, 11), primary.shared());
  // While the call is still running, resent returns true but holds the reply function. When the
  // primary reply arrives, both the primary and the resend receive the same failure.
  EXPECT_TRUE(ledger.resent(call(10, 11), resend.fn()));
  EXPECT_TRUE(resend.got.empty());
  reply(BridgeReply::fail_text("no such file"));
  ASSERT_EQ(primary.got.size(), 1u);
  ASSERT_EQ(resend.got.size(), 1u);
  EXPECT_EQ(resend.got[0].kind, BridgeReply::Kind::failure);
  EXPECT_EQ(resend.got[0].error, "no such file");
}

TEST(CallLedger, OtherMessagesAreNewCalls) {
  CallLedger ledger(kKey);
  Replies primary, resend;
  // The returned function is called immediately, so the call is finished. A resend matches only
  // when the command, both ids and the key are all equal. Changing any one makes it a new call,
  // and false leaves the caller to run it.
  ledger.primary(1, call(10, 11), primary.shared())(BridgeReply::ok_json(1));
  EXPECT_FALSE(ledger.resent(call(10, 12), resend.fn()));  // other error id
  EXPECT_FALSE(ledger.resent(call(9, 11), resend.fn()));   // other result id
  EXPECT_FALSE(ledger.resent(call(10, 11, "atelier_detect"),
                             resend.fn()));  // other command
  EXPECT_FALSE(ledger.resent(call(10, 11, "atelier_download", "x"),
                             resend.fn()));  // other key
  EXPECT_TRUE(resend.got.empty());
}

TEST(CallLedger, CallsWithAnotherKeyAreNotRecorded) {
  CallLedger ledger(kKey);
  Replies primary, resend;
  // A call whose key differs from the ledger's still reaches its transport, but nothing about it
  // is recorded, so a resend of it counts as new.
  ReplyFn reply = ledger.primary(1, call(10, 11, "atelier_download", "wrong"), primary.shared());
  EXPECT_EQ(remembered_count(ledger), 0u);
  EXPECT_FALSE(ledger.resent(call(10, 11, "atelier_download", "wrong"), resend.fn()));
  reply(BridgeReply::ok_json(1));
  EXPECT_EQ(primary.got.size(), 1u);
}

// A later page load that sends another load's ids, command and key (the
// key being that of the page shown) is not answered with that load's
// reply: its call runs afresh. A page that goes takes its calls along.
TEST(CallLedger, AReplyIsResentOnlyToThePageLoadThatMadeTheCall) {
  CallLedger ledger(kKey);
  ledger.set_current_page(1);
  Replies primary, resend;
  // With page 1 current, this reply is kept for page 1 only. The same ids, command and key from
  // page 2 are not treated as a resend.
  ledger.primary(1, call(10, 11), primary.shared())(BridgeReply::ok_json("page one's notes"));
  EXPECT_FALSE(ledger.resent(call(10, 11, "atelier_download", kKey, 2), resend.fn()));
  // Left unfinished, so that the page change below has a running call to discard.
  ledger.primary(1, call(20, 21), primary.shared());  // still running as its page goes
  // Switching to page 2 drops every record of page 1, finished or running, as the zero count below
  // confirms.
  ledger.set_current_page(2);
  EXPECT_FALSE(ledger.resent(call(10, 11, "atelier_download", kKey, 2), resend.fn()));
  EXPECT_FALSE(ledger.resent(call(20, 21, "atelier_download", kKey, 2), resend.fn()));
  EXPECT_FALSE(ledger.resent(call(10, 11), resend.fn())) << "a page that is gone still resends";
  EXPECT_EQ(remembered_count(ledger), 0u);
  EXPECT_TRUE(resend.got.empty());
}

TEST(CallLedger, ALargeReplyIsNotKeptAndItsLateResendIsToldSo) {
  CallLedger ledger(kKey);
  Replies primary, resend;
  // One byte over kKeptReplyBytes: the primary still gets the whole reply, but the ledger keeps
  // only the fact that the call ran. The resend is therefore answered with a failure rather than a
  // second run.
  ledger.primary(1, call(10, 11), primary.shared())(BridgeReply::ok_raw(Bytes(CallLedger::kKeptReplyBytes + 1, 7)));
  ASSERT_EQ(primary.got.size(), 1u);
  EXPECT_EQ(primary.got[0].raw.size(), CallLedger::kKeptReplyBytes + 1);
  EXPECT_TRUE(ledger.resent(call(10, 11), resend.fn()));
  ASSERT_EQ(resend.got.size(), 1u);
  EXPECT_EQ(resend.got[0].error, "this call has run already; its reply was not kept");
}

TEST(CallLedger, KeptRepliesStayWithinTheirBudgetOldestDroppedFirst) {
  CallLedger ledger(kKey);
  Replies primary;
  // One more kept reply than kKeptBytes holds at kKeptReplyBytes each (integer division), so the
  // oldest must be dropped. For example, a budget of 10 with replies of 3 gives n = 10 / 3 + 1 =
  // 4.
  const std::size_t n = CallLedger::kKeptBytes / CallLedger::kKeptReplyBytes + 1;
  for (std::uint32_t i = 0; i < n; ++i)
    ledger.primary(1, call(i, i), primary.shared())(BridgeReply::ok_raw(Bytes(CallLedger::kKeptReplyBytes, 1)));
  Replies oldest, newest;
  EXPECT_TRUE(ledger.resent(call(0, 0), oldest.fn()));
  // The oldest reply's bytes were dropped, but the call is still remembered, so its resend gets a
  // failure instead of a rerun. The newest reply comes back in full.
  EXPECT_EQ(oldest.got.at(0).kind, BridgeReply::Kind::failure);
  EXPECT_TRUE(ledger.resent(call(n - 1, n - 1), newest.fn()));
  EXPECT_EQ(newest.got.at(0).raw.size(), CallLedger::kKeptReplyBytes);
}

TEST(CallLedger, RemembersAtMostItsLimitOfCalls) {
  CallLedger ledger(kKey);
  Replies primary, resend;
  // Ten more finished calls than the ledger remembers. The earliest are forgotten entirely, so
  // call 0 is not found, while the last call still is.
  for (std::uint32_t i = 0; i < CallLedger::kRemembered + 10; ++i)
    ledger.primary(1, call(i, i), primary.shared())(BridgeReply::ok_json(i));
  EXPECT_EQ(remembered_count(ledger), CallLedger::kRemembered);
  EXPECT_FALSE(ledger.resent(call(0, 0), resend.fn()));
  EXPECT_TRUE(ledger.resent(call(CallLedger::kRemembered + 9, CallLedger::kRemembered + 9), resend.fn()));
}

TEST(CallLedger, ALateReplyOfAnEarlierCallWithTheSameIdsDoesNotAnswerTheNewOne) {
  CallLedger ledger(kKey);
  Replies first, second, resend;
  ReplyFn old_reply = ledger.primary(1, call(10, 11), first.shared());
  // Both runs share ids, command and key. The second primary call replaces the record, so the
  // resend attaches to the newer run.
  ReplyFn new_reply = ledger.primary(2, call(10, 11), second.shared());
  EXPECT_TRUE(ledger.resent(call(10, 11, "atelier_download", kKey, 2), resend.fn()));
  // The earlier run's late reply does not settle the newer record, so the waiting resend gets
  // nothing until new_reply is called.
  old_reply(BridgeReply::ok_json("old"));
  EXPECT_TRUE(resend.got.empty());
  new_reply(BridgeReply::ok_json("new"));
  ASSERT_EQ(resend.got.size(), 1u);
  EXPECT_EQ(resend.got[0].text, R"("new")");
}

}  // namespace

// A kept reply is held by the ledger's record and passed to the transport as the same shared
// object. The use count of 2 shows no copy was made, and reply_response builds its body over that
// object's bytes.
TEST(CallLedger, AKeptReplyIsOneObjectSharedWithThePrimaryTransport) {
  CallLedger ledger(kKey);
  Replies kept, large;
  ledger.primary(1, call(10, 11), kept.shared())(BridgeReply::ok_raw(Bytes(CallLedger::kKeptReplyBytes, 1)));
  ASSERT_EQ(kept.shared_got.size(), 1u);
  EXPECT_EQ(kept.shared_got[0].use_count(), 2);  // the record's and ours: not a copy
  const SchemeResponse response = reply_response(kept.shared_got[0]);
  EXPECT_EQ(body_view(response).data(), reinterpret_cast<const char*>(kept.shared_got[0]->raw.data()));

  // This reply is over the keeping limit, so the ledger holds no reference and the collector's
  // pointer is the only owner.
  ledger.primary(1, call(12, 13), large.shared())(BridgeReply::ok_raw(Bytes(CallLedger::kKeptReplyBytes + 1, 1)));
  ASSERT_EQ(large.shared_got.size(), 1u);
  EXPECT_EQ(large.shared_got[0].use_count(), 1);  // too large to keep
}
