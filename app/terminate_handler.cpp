// The shipped exe's terminate handler, in place of the C++ library's default: that one writes
// the uncaught exception's type and what() to stderr, which a GUI program has nowhere to show,
// and to name the type it links the library's whole demangler (some 45 kB of the exe). Ours ends
// the process as that one does after its message: through abort(). Nothing of ours throws; this
// is reached only if the C++ library itself throws (a failed allocation inside it) or a noexcept
// is broken.
//
// Defining the library's handler by its own name is what keeps the default out: the library's
// default handler pointer names this function, and the link finds ours first.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    std::abort();
}

}  // namespace __gnu_cxx
