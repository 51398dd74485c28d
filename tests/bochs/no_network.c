/* The static kernel tests' name lookup: the emulated machine has no network,
 * and the only caller, GoogleTest's streaming of results to a socket, is never
 * asked for. Linked with --wrap, so that the link does not pull in glibc's
 * getaddrinfo, whose static use the linker warns of. */
#include <netdb.h>

int __wrap_getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                       struct addrinfo** result);
void __wrap_freeaddrinfo(struct addrinfo* list);

int __wrap_getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                       struct addrinfo** result) {
  (void)node;
  (void)service;
  (void)hints;
  *result = 0;
  return EAI_FAIL;
}

void __wrap_freeaddrinfo(struct addrinfo* list) { (void)list; }
