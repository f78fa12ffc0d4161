// jvmhelper.dll: a library that the jvm.dll double loads by bare name while
// it creates the JVM, as a real JVM loads its own libraries with plain
// LoadLibrary. It sits only in the runtime's bin directory.
extern "C" __declspec(dllexport) int jvmhelperPresent() {
    return 1;
}
