// The ways the converters can be confined.
#pragma once

namespace orvane::atelier {

// How pandoc and LibreOffice are kept to the files a conversion was
// given: Landlock where the kernel has it, else bubblewrap where it can
// run, else no confinement (scan), where a document that names an
// outside file or an address is refused.
enum class ConverterConfinement { landlock, bubblewrap, scan };

}  // namespace orvane::atelier
