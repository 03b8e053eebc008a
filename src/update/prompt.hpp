// The question put to the user before an update is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop.hpp"
#include "install_kind.hpp"
#include "language.hpp"

namespace orvane::update {

struct PromptTexts {
  std::string_view title;
  std::string_view message;  // holds "{version}"
  std::string_view password_note;
  std::string_view confirm;
  std::string_view cancel;
};

// The texts in one of the program's languages (base::user_language).
const PromptTexts& prompt_texts(base::Language language);

// The message with the version filled in and, for Debian and RPM builds,
// the password note as a paragraph of its own.
std::string prompt_message(base::Language language, std::string_view version, InstallKind kind);

// Shows the prompt on the main thread and waits for the answer: true for
// the confirm button, false for the cancel button or a closed dialog.
// nullopt when no answer can ever come (the dialog could not be handed
// over or was dropped unanswered). Never call it on the main thread.
std::optional<bool> prompt_for_restart(const UpdateDesktop& desktop, std::string_view version);

}  // namespace orvane::update
