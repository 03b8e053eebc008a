/*
 * Tests the update prompt: the localized message and button texts, and prompt_for_restart, which
 * hands a message dialog to the desktop services and waits for its answer. dialog_shell records
 * the four strings the dialog receives and answers from a detached thread. The tests therefore
 * show that an answer given on another thread reaches the waiting caller, and that a dropped
 * callback or a missing dialog service gives nullopt.
 */
#include "prompt.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "language.hpp"
#include "support.hpp"

namespace orvane::update {
namespace {

using test::ScopedEnv;

TEST(PromptMessage, VersionAndPasswordNote) {
  // AppImage installs get the bare question, while the deb and rpm kinds in the loop below add a
  // note that a password may be asked.
  EXPECT_EQ(prompt_message(base::Language::english, "1.2.0", InstallKind::appimage),
            "Version 1.2.0 of Orvane is ready. Restart now to install it?");
  for (InstallKind kind : {InstallKind::deb, InstallKind::rpm})
    EXPECT_EQ(prompt_message(base::Language::english, "1.2.0", kind),
              "Version 1.2.0 of Orvane is ready. Restart now to install it?\n\nYour computer may ask for your "
              "password.");
  // InstallKind::other gets no password note either, shown here in French.
  EXPECT_EQ(prompt_message(base::Language::french, "2.0.0", InstallKind::other),
            "La version 2.0.0 d'Orvane est prête. Redémarrer maintenant pour l'installer ?");
  EXPECT_EQ(prompt_texts(base::Language::german).cancel, "Später");
  EXPECT_EQ(prompt_texts(base::Language::italian).cancel, "Più tardi");
}

// A shell whose dialog answers from another thread, as the main loop would.
UpdateDesktop dialog_shell(std::function<void(std::function<void(bool)>)> answer, std::vector<std::string>* seen) {
  UpdateDesktop services;
  services.message_dialog = [answer, seen](std::string title, std::string text, std::string confirm, std::string cancel,
                                           std::function<void(bool)> done) {
    *seen = {title, text, confirm, cancel};
    // done is moved into a detached thread, so the answer arrives after message_dialog has
    // returned. Because the thread can outlive this call, it captures everything by value.
    std::thread([answer, done = std::move(done)]() mutable { answer(std::move(done)); }).detach();
  };
  return services;
}

TEST(PromptForRestart, AnswersComeBackToTheWaitingThread) {
  // LANG alone chooses German here. The other locale variables are unset so none of them can
  // override it during the test.
  ScopedEnv lang("LANG", "de_DE.UTF-8"), language("LANGUAGE", std::nullopt), all("LC_ALL", std::nullopt),
      messages("LC_MESSAGES", std::nullopt);
  std::vector<std::string> seen;
  // Each dialog call overwrites seen, so the check below reflects only this first prompt.
  EXPECT_EQ(prompt_for_restart(dialog_shell([](auto done) { done(true); }, &seen), "1.4.0"), true);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Update von Orvane",
                                      "Version 1.4.0 von Orvane ist bereit. Jetzt neu starten, um sie zu installieren?",
                                      "Neu starten", "Später"}));
  EXPECT_EQ(prompt_for_restart(dialog_shell([](auto done) { done(false); }, &seen), "1.4.0"), false);
  // A dialog dropped without an answer can never answer.
  EXPECT_EQ(prompt_for_restart(dialog_shell([](auto) {}, &seen), "1.4.0"), std::nullopt);
  // With no message_dialog service there is nothing to show, so the result is nullopt rather than
  // a refusal.
  EXPECT_EQ(prompt_for_restart(UpdateDesktop{}, "1.4.0"), std::nullopt);
}

}  // namespace
}  // namespace orvane::update
