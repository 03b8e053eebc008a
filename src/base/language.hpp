// The user's language for the program's own texts.
#pragma once

namespace orvane::base {

// The languages the program's own texts are written in.
enum class Language { french, italian, english, german };

// The user's language for the program's own dialogs, from LANGUAGE (its
// first entry), LC_ALL, LC_MESSAGES and LANG, the first that is set, valid
// UTF-8 and not empty; French when that names none of the four. Read on
// every call.
Language user_language();

}  // namespace orvane::base
