/*
 * Builds the localized restart question and blocks a worker thread until the desktop dialog
 * answers. prompt_for_restart hands desktop.message_dialog a callback that holds the only shared
 * DropGuard. The callback stores the first answer in the shared Answer under its mutex. If every
 * copy of the callback is destroyed without an answer, the guard's destructor marks the answer
 * dropped. Either event wakes the waiting thread.
 */
#include "prompt.hpp"

#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>

#include "language.hpp"

namespace orvane::update {
namespace {

// In the order of base::Language.
constexpr PromptTexts kTexts[] = {
    {"Mise à jour d'Orvane", "La version {version} d'Orvane est prête. Redémarrer maintenant pour l'installer ?",
     "Votre ordinateur peut vous demander votre mot de passe.", "Redémarrer", "Plus tard"},
    {"Aggiornamento di Orvane", "La versione {version} di Orvane è pronta. Riavviare ora per installarla?",
     "Il computer potrebbe chiedere la password.", "Riavvia", "Più tardi"},
    {"Orvane update", "Version {version} of Orvane is ready. Restart now to install it?",
     "Your computer may ask for your password.", "Restart", "Later"},
    {"Update von Orvane", "Version {version} von Orvane ist bereit. Jetzt neu starten, um sie zu installieren?",
     "Ihr Computer fragt eventuell nach Ihrem Passwort.", "Neu starten", "Später"},
};
// prompt_texts indexes by the enum's integer value, and this assert keeps the table exactly german
// + 1 rows long.
static_assert(std::size(kTexts) == static_cast<std::size_t>(base::Language::german) + 1);

// What the dialog's callback shares with the waiting thread. The last copy
// of the callback going away unanswered means no answer will come.
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  // Set only by the first callback call; later calls leave it alone.
  std::optional<bool> value;
  bool dropped = false;
};

// Reached only through shared_ptr copies inside the callback, so its destructor runs once, when
// the last copy goes; if no answer came by then, it sets dropped and wakes the waiter.
struct DropGuard {
  explicit DropGuard(std::shared_ptr<Answer> a) : answer(std::move(a)) {}
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  std::shared_ptr<Answer> answer;
  ~DropGuard() {
    std::lock_guard lock(answer->mutex);
    if (!answer->value) answer->dropped = true;
    answer->changed.notify_all();
  }
};

}  // namespace

const PromptTexts& prompt_texts(base::Language language) { return kTexts[static_cast<int>(language)]; }

std::string prompt_message(base::Language language, std::string_view version, InstallKind kind) {
  const PromptTexts& texts = prompt_texts(language);
  std::string message(texts.message);
  constexpr std::string_view kPlaceholder = "{version}";
  // pos skips past the inserted text, so a version that itself contains the placeholder is not
  // expanded again; "1.2.0" fills each occurrence once.
  for (std::size_t pos = 0; (pos = message.find(kPlaceholder, pos)) != std::string::npos; pos += version.size())
    message.replace(pos, kPlaceholder.size(), version);
  // Only deb and rpm builds install through pkexec or sudo, so only their message carries the
  // password note.
  if (kind == InstallKind::deb || kind == InstallKind::rpm) {
    message += "\n\n";
    message += texts.password_note;
  }
  return message;
}

std::optional<bool> prompt_for_restart(const UpdateDesktop& desktop, std::string_view version) {
  const base::Language language = base::user_language();
  const PromptTexts& texts = prompt_texts(language);
  const std::string message = prompt_message(language, version, install_kind());
  if (!desktop.message_dialog) return std::nullopt;

  auto answer = std::make_shared<Answer>();
  {
    // Created inside this block so the function's own reference ends at the closing brace; after
    // that only the callback keeps the guard alive.
    auto guard = std::make_shared<DropGuard>(answer);
    desktop.message_dialog(std::string(texts.title), message, std::string(texts.confirm), std::string(texts.cancel),
                           [guard](bool confirmed) {
                             std::lock_guard lock(guard->answer->mutex);
                             if (!guard->answer->value) guard->answer->value = confirmed;
                             guard->answer->changed.notify_all();
                           });
  }
  std::unique_lock lock(answer->mutex);
  // The predicate covers an answer that arrived before the wait began, as well as spurious
  // wake-ups.
  answer->changed.wait(lock, [&] { return answer->value.has_value() || answer->dropped; });
  return answer->value;
}

}  // namespace orvane::update
