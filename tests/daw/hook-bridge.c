/* Loaded into ardour7-lua with LD_PRELOAD by ardour-smoke.sh: lets the Lua script reach the
   test hooks of the TAMO.so that Ardour loaded, which Lua cannot call itself.

   The script writes a request into the folder named by TAMO_HOOK_FOLDER: a file "request"
   holding "arm" (arm the newest instance's recorder, as the window would) or "state" (read
   its recorder state). A thread here takes the request by renaming it, calls the hook and
   writes the hook's number into "answer", which appears whole (written, then renamed).
   Only a process that has TAMO.so (TAMO_HOOK_MODULE) loaded takes requests: a child process
   that inherited the preload leaves them alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*ArmHook) (const char*, const char*, int, double);
typedef int (*StateHook) (void);

/* Room left in a path for the longest file name below. */
static char folder[PATH_MAX - 32];
static char module[PATH_MAX];

static void path (char* out, const char* name)
{
    snprintf (out, PATH_MAX, "%s/%s", folder, name);
}

static void answer (int value)
{
    char temporary[PATH_MAX], final[PATH_MAX];
    path (temporary, "answer.tmp");
    path (final, "answer");

    FILE* f = fopen (temporary, "w");

    if (f == NULL)
        return;

    fprintf (f, "%d\n", value);
    fclose (f);
    rename (temporary, final);
}

static void serve (const char* request, void* tamo)
{
    if (strncmp (request, "arm", 3) == 0)
    {
        ArmHook arm = (ArmHook) dlsym (tamo, "tamoTestArm");
        answer (arm != NULL ? arm ("song-daw-1", "take-daw-1", 1, 0.0) : -2);
    }
    else if (strncmp (request, "state", 5) == 0)
    {
        StateHook state = (StateHook) dlsym (tamo, "tamoTestRecordState");
        answer (state != NULL ? state() : -2);
    }
    else
    {
        answer (-3);
    }
}

static void* run (void* unused)
{
    (void) unused;
    char request[PATH_MAX], taken[PATH_MAX];
    path (request, "request");
    path (taken, "request.taken");

    for (;;)
    {
        usleep (5000);

        if (access (request, F_OK) != 0)
            continue;

        void* tamo = dlopen (module, RTLD_NOW | RTLD_NOLOAD);

        if (tamo == NULL)
            continue;

        if (rename (request, taken) == 0)
        {
            char text[32] = { 0 };
            FILE* f = fopen (taken, "r");

            if (f != NULL)
            {
                if (fgets (text, sizeof text, f) == NULL)
                    text[0] = 0;

                fclose (f);
            }

            unlink (taken);
            serve (text, tamo);
        }

        dlclose (tamo);
    }

    return NULL;
}

__attribute__ ((constructor)) static void start (void)
{
    const char* f = getenv ("TAMO_HOOK_FOLDER");
    const char* m = getenv ("TAMO_HOOK_MODULE");

    if (f == NULL || m == NULL || strlen (f) >= sizeof folder || strlen (m) >= sizeof module)
        return;

    strcpy (folder, f);
    strcpy (module, m);

    pthread_t thread;

    if (pthread_create (&thread, NULL, run, NULL) == 0)
        pthread_detach (thread);
}
