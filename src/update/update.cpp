#include "update.hpp"
