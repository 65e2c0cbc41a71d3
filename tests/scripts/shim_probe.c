/*
 * A 32-bit Linux program that the scripts test runs under qemu-i386 with the
 * qemu shim preloaded:
 *
 *   shim_probe preloaded      prints the shim's "written for" text, or "none"
 *   shim_probe held N         starts N threads that all stay alive, then
 *                             prints "held N" and ends them
 *   shim_probe joined N       starts N threads one after another, each
 *                             ended before the next, then prints "joined N"
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t released = PTHREAD_COND_INITIALIZER;
static int release_all;

static void *wait_for_release(void *arg)
{
    (void)arg;
    pthread_mutex_lock(&lock);
    while (!release_all) pthread_cond_wait(&released, &lock);
    pthread_mutex_unlock(&lock);
    return NULL;
}

static void *return_at_once(void *arg) { return arg; }

static int start(pthread_t *thread, void *(*fn)(void *))
{
    pthread_attr_t attr;
    int ret;

    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    ret = pthread_create(thread, &attr, fn, NULL);
    pthread_attr_destroy(&attr);
    if (ret) fprintf(stderr, "shim_probe: pthread_create: %s\n", strerror(ret));
    return ret == 0;
}

int main(int argc, char **argv)
{
    int i, n = argc > 2 ? atoi(argv[2]) : 0;

    if (argc == 2 && strcmp(argv[1], "preloaded") == 0)
    {
        const char *text = dlsym(RTLD_DEFAULT, "korvalin_qemu_shim_written_for");
        printf("%s\n", text ? text : "none");
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "held") == 0)
    {
        pthread_t *threads = calloc(n, sizeof(*threads));
        for (i = 0; i < n; i++)
            if (!start(&threads[i], wait_for_release)) return 2;
        printf("held %d\n", n);
        fflush(stdout);
        pthread_mutex_lock(&lock);
        release_all = 1;
        pthread_cond_broadcast(&released);
        pthread_mutex_unlock(&lock);
        for (i = 0; i < n; i++) pthread_join(threads[i], NULL);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "joined") == 0)
    {
        for (i = 0; i < n; i++)
        {
            pthread_t thread;
            if (!start(&thread, return_at_once)) return 2;
            pthread_join(thread, NULL);
        }
        printf("joined %d\n", n);
        return 0;
    }
    fprintf(stderr, "usage: shim_probe preloaded | held N | joined N\n");
    return 2;
}
