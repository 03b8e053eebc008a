// The program's one URL module: parse, serialise, origin, default ports,
// percent-encoding. Filled in with the configuration work.
#pragma once
