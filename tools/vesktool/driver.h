/* vesktool: the command line, from the first argument to the exit
 * status. */
#ifndef VESKTOOL_DRIVER_H
#define VESKTOOL_DRIVER_H

/* The usage text, exactly as printed. */
extern const char tool_usage_text[];

/* Handles the whole command line and returns the exit status. */
int tool_main (int argc, char **argv);

#endif /* VESKTOOL_DRIVER_H */
