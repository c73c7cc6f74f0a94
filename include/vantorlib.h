/* Placeholder: the public interface is being written. */
#ifndef VANTORLIB_H
#define VANTORLIB_H
#endif
