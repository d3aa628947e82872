// A DLL with only the first of the BCrypt entries the digest code binds: a table bound to it
// must come out all null, not half set.
extern "C" __declspec(dllexport) long BCryptOpenAlgorithmProvider(void**, const wchar_t*,
                                                                  const wchar_t*, unsigned long) {
    return -1;
}
