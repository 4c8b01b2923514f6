/* VELMORA_API marks what libvelmora exports: the C interface (velmora.h) and the C++ classes
 * of the public headers. The library is built with hidden visibility, so everything else
 * stays inside it.
 *
 * Windows: a DLL of the core is built with VELMORA_DLL_EXPORTS and used with VELMORA_DLL;
 * a core linked statically (the default there, and whenever VELMORA_STATIC is defined)
 * gets an empty macro. */
#ifndef VELMORA_EXPORT_H
#define VELMORA_EXPORT_H

#if defined(VELMORA_STATIC)
#define VELMORA_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#if defined(VELMORA_DLL_EXPORTS)
#define VELMORA_API __declspec(dllexport)
#elif defined(VELMORA_DLL)
#define VELMORA_API __declspec(dllimport)
#else
#define VELMORA_API
#endif
#elif defined(__GNUC__)
#define VELMORA_API __attribute__((visibility("default")))
#else
#define VELMORA_API
#endif

#endif /* VELMORA_EXPORT_H */
