// The store's upkeep, which the builder does whenever it runs, over every
// configuration of the directory: what has ended is deleted, and the
// archives stay within the budget. Launches never list the directory.
#pragma once

#include <cstdint>
#include <string>

#include "cache/store.hpp"

// Deletes the leftovers of runs that have ended (a day after, unless they
// are to be read), refusals that have run out, other builders' temporaries
// and stale claims, and archives unused for 30 days or without their
// record. A delete that fails is tried again by a later builder.
void prune(CacheDirectory& cache);

// Deletes the archives used least recently, whatever their tool, but
// keep's and those CacheDirectory::archiveKept keeps, until the cache's
// files add up to at most budget bytes. False when the archives it keeps
// so leave them above it.
bool fitBudget(CacheDirectory& cache, std::uint64_t budget, const std::string& keep);
