#include "webkit_shell.hpp"
