#pragma once
// The entries of modrun.h are this library's exports: declared with default
// visibility here, before anything else sees the header, while the rest of
// the library stays hidden.
#pragma GCC visibility push(default)
#include "outside/modrun.h"
#include "quon_sim_modrun.h"
#pragma GCC visibility pop
