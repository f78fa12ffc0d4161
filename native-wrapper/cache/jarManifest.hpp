// The Class-Path of a jar's manifest, and the jars it names, read without the
// operating system. The JVM checks those jars too when it maps an archive, so
// a configuration's identity has to cover them. Every byte read comes from a
// file someone else may have written: reads are bounded, sizes capped, and a
// malformed jar is an answer, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads `length` bytes at `offset` of the jar into out; false on a read error
// or past the end.
using JarReader = std::function<bool(std::uint64_t offset, std::size_t length, std::string& out)>;

// Gives a reader for the jar at path and its size; false when the jar is
// absent or unreadable.
using JarOpener = std::function<bool(const std::string& path, JarReader& reader, std::uint64_t& size)>;

// Neither a manifest nor its compressed form may be larger.
const std::size_t max_manifest_size = std::size_t(1) << 20;

// The entries of the Class-Path attribute of the main section of the jar's
// META-INF/MANIFEST.MF, in order and as written (split at blanks). False when
// the jar cannot be read as a zip file, or its manifest is malformed or larger
// than max_manifest_size; true with no entries when there is no manifest or
// no Class-Path.
bool manifestClassPath(const JarReader& read, std::uint64_t jar_size, std::vector<std::string>& entries);

// The jars that the manifests of the class path's jars name, recursively:
// each entry resolved against the directory of the jar that names it, '/'
// written as separator and %XX escapes decoded; in the order found, without
// duplicates and never one of class_path's own entries. A jar that openJar
// cannot open is listed (its absence is part of the identity) but not
// followed. Entries that are URLs (a scheme before a colon) are left out, and
// one starting with '/' is taken as it is. At most limit paths: a result of
// exactly limit paths may be cut short.
std::vector<std::string> manifestJars(const std::vector<std::string>& class_path, char separator,
                                      const JarOpener& openJar, std::size_t limit = 10000);
