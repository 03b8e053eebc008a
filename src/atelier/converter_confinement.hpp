// The ways the converters can be confined.
#pragma once

namespace orvane::atelier {

// How pandoc and LibreOffice are kept to the files a conversion was
// given. The program chooses by itself (automatic): Landlock where the
// kernel has it, else bubblewrap where it can run, else no confinement,
// where a document that names an outside file or an address is refused.
// The others are forced by tests only (testing.hpp); `stand_in` is the
// answer while a test runs its own stand-in converters in their place,
// unconfined, with nothing a document names checked.
enum class ConverterConfinement { automatic, landlock, bubblewrap, scan, stand_in };

}  // namespace orvane::atelier
