#!/usr/bin/python3
"""vesktool-3.2 of a fresh installation (`meson install --destdir`) with
no host program on PATH, as a plug-in author has it: the directory
options answer from the installed vesk-3.0.pc, and a C++ plug-in that
uses the standard library builds with no CC set (the C++ driver links
the C++ runtime) and runs through the installation's runner.

Usage: test-vesktool-installed.py SANITIZE"""

import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["MESON_SOURCE_ROOT"], "tests", "lib"))
from vesk_tap import check, check_equal, main  # noqa: E402

SANITIZE = sys.argv[1]
BUILD = os.environ["MESON_BUILD_ROOT"]

NOTE = ("No VESK 3.2 host program (vesk-3.2 or vesk) on PATH: using the "
        "directories of pkg-config's vesk-3.0\n")

PLUG_IN = r"""// A plug-in in C++ that needs the C++ runtime at link time.
#include <libvesk/vesk.h>

#include <string>

struct Cxx { VeskPlugIn parent_instance; };
struct CxxClass { VeskPlugInClass parent_class; };

GType cxx_get_type (void);
G_DEFINE_TYPE (Cxx, cxx, VESK_TYPE_PLUG_IN)

static const std::string name = std::string ("plug-in-") + "cxx-hello";

static VeskValueArray *
cxx_run (VeskProcedure *procedure, VeskRunMode run_mode, VeskImage *image,
         VeskDrawable **drawables, VeskProcedureConfig *config, gpointer data)
{
  std::string said = "hello from " + name + " in C++";
  g_printerr ("%s, %zu characters\n", said.c_str (), said.size ());
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

static GList *
cxx_query_procedures (VeskPlugIn *plug_in)
{
  return g_list_append (NULL, g_strdup (name.c_str ()));
}

static VeskProcedure *
cxx_create_procedure (VeskPlugIn *plug_in, const gchar *procedure_name)
{
  if (name != procedure_name)
    return NULL;
  VeskProcedure *procedure = vesk_image_procedure_new (
    plug_in, procedure_name, VESK_PDB_PROC_TYPE_PLUGIN, cxx_run, NULL, NULL);
  vesk_procedure_set_image_types (procedure, "RGB*");
  vesk_procedure_set_documentation (procedure, "Say hello", "Says hello.",
                                    procedure_name);
  vesk_procedure_set_attribution (procedure, "A. Author", "A. Author", "2026");
  return procedure;
}

static void
cxx_class_init (CxxClass *klass)
{
  VESK_PLUG_IN_CLASS (klass)->query_procedures = cxx_query_procedures;
  VESK_PLUG_IN_CLASS (klass)->create_procedure = cxx_create_procedure;
}

static void
cxx_init (Cxx *cxx)
{
}

int
main (int argc, char **argv)
{
  return vesk_main (cxx_get_type (), argc, argv);
}
"""


def run(argv, env, cwd=None):
    return subprocess.run(argv, capture_output=True, text=True, env=env,
                          cwd=cwd, stdin=subprocess.DEVNULL, timeout=300)


def install_fresh(tmp):
    """Installs the tree below TMP; returns the prefix, its bin directory
    and its pkg-config directory."""
    stage = os.path.join(tmp, "stage")
    proc = subprocess.run(["meson", "install", "-C", BUILD, "--destdir", stage,
                           "--no-rebuild", "--quiet"], capture_output=True,
                          text=True, timeout=300)
    check(proc.returncode == 0, proc, "the tree installs")
    tools = glob.glob(os.path.join(stage, "**", "bin", "vesktool-3.2"),
                      recursive=True)
    check_equal(len(tools), 1, "vesktool-3.2 installed once")
    bindir = os.path.dirname(tools[0])
    pcs = glob.glob(os.path.join(stage, "**", "pkgconfig", "vesk-3.0.pc"),
                    recursive=True)
    check_equal(len(pcs), 1, "vesk-3.0.pc installed once")
    return os.path.dirname(bindir), bindir, os.path.dirname(pcs[0])


def author_env(bindir, **extra):
    """A user's environment: the installation's programs first on PATH, no
    host program anywhere on it, nothing set for our libraries."""
    dirs = [d for d in os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep)
            if d and not any(os.path.exists(os.path.join(d, n))
                             for n in ("vesk-3.2", "vesk"))]
    env = {k: v for k, v in os.environ.items()
           if k not in ("CC", "CXX", "CFLAGS", "LDFLAGS", "LIBS",
                        "LD_LIBRARY_PATH", "LD_PRELOAD", "PKG_CONFIG_PATH")}
    env["PATH"] = os.pathsep.join([bindir] + dirs)
    env.update(extra)
    return env


def test_directories_without_host(tmp):
    prefix, bindir, pc_dir = install_fresh(tmp)
    vesktool = os.path.join(bindir, "vesktool-3.2")
    env = author_env(bindir, PKG_CONFIG_PATH=pc_dir)
    r = run([vesktool, "--prefix", "--veskplugindir", "--veskdatadir",
             "--bindir", "--datadir"], env)
    check_equal((r.returncode, r.stdout, r.stderr),
                (0, "\n".join([prefix, prefix + "/lib/vesk/3.0",
                               prefix + "/share/vesk/3.0", prefix + "/bin",
                               "share"]) + "\n", NOTE),
                "the directories of the installation")
    check(os.path.isdir(os.path.join(prefix, "lib", "vesk", "3.0", "plug-ins")),
          prefix, "the plug-in directory is the installation's own")
    r = run([vesktool, "-n", "--install-admin-bin", "blur"], env)
    check_equal((r.returncode, r.stdout, r.stderr),
                (0, 'cp "blur" "%s/lib/vesk/3.0/plug-ins/blur/"\n' % prefix, NOTE),
                "the machine plug-in directory")
    # Without pkg-config's vesk-3.0 either, the tool says what would help.
    r = run([vesktool, "--veskplugindir"], author_env(bindir))
    check_equal((r.returncode, r.stdout), (1, ""), f"gives up\n{r.stderr}")
    check(r.stderr.startswith("Cannot determine VESK 3.2 installation location\n"
                              "Put the bin directory of VESK 3.2"), r.stderr,
          "the message names what would help")
    check("--exec-prefix=PREFIX" in r.stderr and "PKG_CONFIG_PATH" in r.stderr,
          r.stderr, "the option and the variable")


def test_cxx_plug_in_without_cc(tmp):
    prefix, bindir, pc_dir = install_fresh(tmp)
    extra = {"PKG_CONFIG_PATH": pc_dir}
    if SANITIZE != "none":
        # Our libraries carry the sanitizers; so must what links them.
        extra["CFLAGS"] = extra["LDFLAGS"] = f"-fsanitize={SANITIZE}"
    env = author_env(bindir, **extra)
    work = os.path.join(tmp, "work")
    os.makedirs(work)
    with open(os.path.join(work, "cxx-hello.cpp"), "w") as f:
        f.write(PLUG_IN)
    r = run([os.path.join(bindir, "vesktool-3.2"), "--build-noui",
             "cxx-hello.cpp"], env, cwd=work)
    check_equal(r.returncode, 0, f"it builds\n{r.stdout}{r.stderr}")
    driver = r.stdout.split(" ", 1)[0]
    check(driver in ("g++", "clang++"), r.stdout,
          "echoed with the C++ driver of the default compiler")
    check(' -o "cxx-hello" "cxx-hello.cpp" ' in r.stdout, r.stdout, "the command")

    runner = os.path.join(bindir, "vesk-plug-in-runner")
    from PIL import Image
    Image.new("RGB", (4, 3), (10, 20, 30)).save(os.path.join(work, "in.png"))
    r = run([runner, "./cxx-hello", "plug-in-cxx-hello", "--image", "in.png",
             "--output", "out.png"], env, cwd=work)
    check_equal(r.returncode, 0, f"it runs\n{r.stdout}{r.stderr}")
    check("run plug-in-cxx-hello status=3" in r.stdout, r.stdout, "successfully")
    check("hello from plug-in-cxx-hello in C++, 35 characters\n" in r.stderr,
          r.stderr, "with its standard-library strings")


if __name__ == "__main__":
    sys.exit(main([test_directories_without_host, test_cxx_plug_in_without_cc]))
