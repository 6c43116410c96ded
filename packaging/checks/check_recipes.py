#!/usr/bin/env python3
"""The Buildroot package and the Yocto recipe, carried out as far as this
machine can without either build system: their own configure, build and
install commands and options, with Debian's ARMv7 cross compiler standing in
for the image's toolchain, into staging roots with a merged /usr; then what
each installs is compared with the Debian package.

    check_recipes.py buildroot|yocto SOURCE_DIR WORK_DIR ARMHF_DEB TOOLCHAIN_FILE

Buildroot: GNU make reads external.mk (and through it rtctools.mk) as
Buildroot would; the release's site and tarball, the .hash file's sha256 of
the license, the local tree's copy without build/; the cmake command line is the one of Buildroot's
cmake-package with RTCTOOLS_CONF_OPTS added; the install is `make
install/fast` with DESTDIR, then RTCTOOLS_INSTALL_INIT_SYSV or _SYSTEMD as
make expands them, once for each init system.

Yocto: the recipe's and layer.conf's assignments are read with the bitbake syntax it uses
(=, ?=, =+, :override, continued lines) and expanded with the paths of a
merged-/usr distribution; the cmake command line is the one of the cmake
class (its install folders, EXTRA_OECMAKE), the install its `cmake --build
--target install` with DESTDIR and the recipe's do_install:append; the
fetch settings, the enablement defaults, each LAYERSERIES_COMPAT series'
CMake against cmake_minimum_required; then the files are split into packages by
PACKAGES and FILES as bitbake splits them, and the systemd and update-rc.d
classes' names are looked up among them.

Not checked here: bitbake's and Buildroot's own parsing and QA, the fetch
of a release (none is published yet), their toolchain files and flags,
CMake 3.22 itself (the project's CMake code was read for what it uses),
busybox's crond applet being configured, the images' init systems starting
the keeper.
"""
import fnmatch
import hashlib
import os
import re
import shutil
import subprocess
import sys

failures = []


def check(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run(argv, **kwargs):
    print("$ " + " ".join(argv), flush=True)
    subprocess.run(argv, check=True, **kwargs)


def merged_usr_root(root):
    """A staging root laid out as a merged-/usr image: lib, bin, sbin are links into usr."""
    shutil.rmtree(root, ignore_errors=True)
    for folder in ("usr/bin", "usr/sbin", "usr/lib", "etc"):
        os.makedirs(os.path.join(root, folder))
    for link in ("bin", "sbin", "lib"):
        os.symlink("usr/" + link, os.path.join(root, link))


def links_intact(root):
    return all(os.path.islink(os.path.join(root, name)) and
               os.readlink(os.path.join(root, name)) == "usr/" + name for name in ("bin", "sbin", "lib"))


def files_under(root):
    """Every file and link below root except the layout's own links, as absolute paths of the image."""
    found = []
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = "/" + os.path.relpath(os.path.join(folder, name), root)
            if path not in ("/bin", "/sbin", "/lib"):
                found.append(path)
    return sorted(found)


def deb_files(deb):
    listing = subprocess.run(["dpkg-deb", "--contents", deb], check=True, capture_output=True, text=True).stdout
    return sorted(line.split()[5][1:] for line in listing.splitlines() if not line.startswith("d"))


def elf_machine(path):
    header = subprocess.run(["readelf", "-h", path], check=True, capture_output=True, text=True).stdout
    return re.search(r"Machine:\s*(.*)", header).group(1).strip()


def check_product(root, what):
    """The two tools are ARM binaries, and nothing of the tests came along."""
    for tool in ("/usr/sbin/clockdrift", "/usr/bin/fbprogress"):
        check(os.path.isfile(root + tool) and elf_machine(root + tool) == "ARM", f"{what}: {tool} is an ARM binary")
    strays = [f for f in files_under(root) if re.search(r"devsim|gtest|gmock|_tests?$|fb2png|/include/", f)]
    check(not strays, f"{what}: no test program, simulator or header installed {strays}")
    check(links_intact(root), f"{what}: the merged-/usr links of the staging root are intact")


def compare_with_deb(files, deb, renamed, what, extra=()):
    """The files an image gets are the Debian package's, but for the init system's own
    (renamed: a package's path -> the image's, or None) and the extra ones of the image."""
    expected = sorted([f for f in (renamed.get(f, f) for f in deb_files(deb)) if f is not None] + list(extra))
    check(files == expected, f"{what}: installs the Debian package's files"
          + ("" if files == expected else f"\n  only here: {sorted(set(files) - set(expected))}"
             f"\n  only in the package: {sorted(set(expected) - set(files))}"))


# ---------------------------------------------------------------- Buildroot

def make_value(makefile_dir, source, variable):
    """What GNU make gives `variable` after reading external.mk as Buildroot does."""
    wrapper = os.path.join(makefile_dir, "Makefile")
    with open(wrapper, "w") as out:
        out.write(f"BR2_EXTERNAL_RTCTOOLS_PATH := {source}/packaging/buildroot\n"
                  "cmake-package :=\n"
                  "include $(BR2_EXTERNAL_RTCTOOLS_PATH)/external.mk\n"
                  "print:\n\t@printf '%s\\n' '$(value $(VAR))'\n")
    return subprocess.run(["make", "-s", "-f", wrapper, "print", "VAR=" + variable], check=True,
                          capture_output=True, text=True).stdout.strip()


def make_expanded(makefile_dir, source, variable):
    """What `variable` expands to, as Buildroot's recipes use it."""
    wrapper = os.path.join(makefile_dir, "Makefile.expanded")
    with open(wrapper, "w") as out:
        out.write(f"BR2_EXTERNAL_RTCTOOLS_PATH := {source}/packaging/buildroot\n"
                  "cmake-package :=\n"
                  "include $(BR2_EXTERNAL_RTCTOOLS_PATH)/external.mk\n"
                  "print:\n\t@printf '%s\\n' '$($(VAR))'\n")
    return subprocess.run(["make", "-s", "-f", wrapper, "print", "VAR=" + variable], check=True,
                          capture_output=True, text=True).stdout.strip()


def run_make_commands(makefile_dir, source, variable, target_dir):
    """Carries out the commands of `variable` (an INSTALL_INIT_* define) as Buildroot does:
    $(@D) is the package's source folder, $(INSTALL) is install."""
    wrapper = os.path.join(makefile_dir, "Makefile.commands")
    with open(wrapper, "w") as out:
        out.write(f"BR2_EXTERNAL_RTCTOOLS_PATH := {source}/packaging/buildroot\n"
                  "cmake-package :=\nINSTALL := install\n"
                  f"TARGET_DIR := {target_dir}\n"
                  "include $(BR2_EXTERNAL_RTCTOOLS_PATH)/external.mk\n"
                  f"{source}/.stamp_installed:\n\t$({variable})\n.PHONY: {source}/.stamp_installed\n")
    run(["make", "-f", wrapper, f"{source}/.stamp_installed"])


def check_buildroot(source, work, deb, toolchain):
    tree = os.path.join(source, "packaging/buildroot")
    desc = open(os.path.join(tree, "external.desc")).read()
    check(re.search(r"^name: RTCTOOLS$", desc, re.M) is not None, "external.desc names the tree RTCTOOLS")
    check('source "$BR2_EXTERNAL_RTCTOOLS_PATH/package/rtctools/Config.in"' in open(os.path.join(tree, "Config.in")).read(),
          "Config.in sources the package's Config.in")
    config = open(os.path.join(tree, "package/rtctools/Config.in")).read()
    check(re.search(r"^config BR2_PACKAGE_RTCTOOLS$", config, re.M) is not None, "the package's option is BR2_PACKAGE_RTCTOOLS")

    os.makedirs(work, exist_ok=True)
    # A release fetched by Buildroot's download infrastructure; a local tree
    # only through RTCTOOLS_OVERRIDE_SRCDIR, whose copy leaves the build folders out.
    check(make_value(work, source, "RTCTOOLS_SITE_METHOD") == "", "rtctools.mk has no SITE_METHOD (a download)")
    version = make_expanded(work, source, "RTCTOOLS_VERSION")
    site = make_expanded(work, source, "RTCTOOLS_SITE")
    check(re.fullmatch(r"https://[^ ]+/v" + re.escape(version), site) is not None, f"RTCTOOLS_SITE is a release's ({site})")
    tarball = make_expanded(work, source, "RTCTOOLS_SOURCE")
    check(tarball == f"rtctools-{version}.tar.gz", f"RTCTOOLS_SOURCE is the release tarball ({tarball})")
    check("--exclude /build" in make_expanded(work, source, "RTCTOOLS_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS"),
          "a local tree's copy (RTCTOOLS_OVERRIDE_SRCDIR) leaves build/ out")
    license_file = make_value(work, source, "RTCTOOLS_LICENSE_FILES")
    check(os.path.isfile(os.path.join(source, license_file)), f"RTCTOOLS_LICENSE_FILES names {license_file}")
    # The .hash file: the license's sha256, as Buildroot checks it (legal-info).
    hashes = {}
    for line in open(os.path.join(tree, "package/rtctools/rtctools.hash")):
        fields = line.split()
        if fields and not fields[0].startswith("#"):
            check(len(fields) == 3 and fields[0] == "sha256", f"rtctools.hash: a sha256 line: {line.strip()}")
            hashes[fields[2]] = fields[1]
    actual = hashlib.sha256(open(os.path.join(source, license_file), "rb").read()).hexdigest()
    check(hashes.get(license_file) == actual, f"rtctools.hash holds {license_file}'s sha256 ({actual})")
    conf_opts = make_value(work, source, "RTCTOOLS_CONF_OPTS").split()
    check("-DBUILD_TESTING=OFF" in conf_opts, f"RTCTOOLS_CONF_OPTS: {' '.join(conf_opts)}")

    # Buildroot's cmake-package: the package's build folder inside its source copy.
    build = os.path.join(work, "buildroot-build")
    shutil.rmtree(build, ignore_errors=True)
    os.makedirs(build)
    run(["cmake", source, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_BUILD_TYPE=Release",
         "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_COLOR_MAKEFILE=OFF", "-DBUILD_DOC=OFF", "-DBUILD_DOCS=OFF",
         "-DBUILD_EXAMPLE=OFF", "-DBUILD_EXAMPLES=OFF", "-DBUILD_TEST=OFF", "-DBUILD_TESTS=OFF",
         "-DBUILD_TESTING=OFF", "-DBUILD_SHARED_LIBS=ON"] + conf_opts, cwd=build, stdout=subprocess.DEVNULL)
    run(["make", "-j4", "-C", build], stdout=subprocess.DEVNULL)
    for init, variable in (("busybox", "RTCTOOLS_INSTALL_INIT_SYSV"), ("systemd", "RTCTOOLS_INSTALL_INIT_SYSTEMD")):
        target = os.path.join(work, "target-" + init)
        merged_usr_root(target)
        run(["make", "-C", build, f"DESTDIR={target}", "install/fast"], stdout=subprocess.DEVNULL)
        run_make_commands(work, source, variable, target)
        what = f"Buildroot, {init} init"
        check_product(target, what)
        files = files_under(target)
        print(f"{what}: " + " ".join(files))
        systemd_files = ["/usr/lib/systemd/system/clockdrift-keeper.service",
                         "/usr/lib/systemd/system/clockdrift-keeper-periodic.service",
                         "/usr/lib/systemd/system/clockdrift-keeper-periodic.timer",
                         "/usr/lib/systemd/system-generators/clockdrift-keeper-generator",
                         "/usr/lib/udev/rules.d/60-clockdrift-keeper.rules"]
        init_files = {"/etc/init.d/clockdrift-keeper": None, "/usr/share/lintian/overrides/rtctools": None}
        init_files.update({f: None for f in systemd_files})
        if init == "busybox":
            init_files["/etc/init.d/clockdrift-keeper"] = "/etc/init.d/S05clockdrift-keeper"
            extra = ["/etc/init.d/S60crond", "/var/spool/cron/crontabs/root"]
            for script in ("S05clockdrift-keeper", "S60crond"):
                check(os.access(target + "/etc/init.d/" + script, os.X_OK), f"{what}: /etc/init.d/{script} is executable")
            # busybox crond reads root's crontab; the line is added once.
            run_make_commands(work, source, variable, target)
            crontab = open(target + "/var/spool/cron/crontabs/root").read().splitlines()
            line = open(os.path.join(source, "keeper/crontab")).read().strip()
            check(crontab == [line], f"{what}: root's crontab holds the keeper's line once {crontab}")
            check(os.stat(target + "/var/spool/cron/crontabs/root").st_mode & 0o777 == 0o600,
                  f"{what}: root's crontab is root's alone")
        else:
            init_files.update({f: f for f in systemd_files})
            preset = "/usr/lib/systemd/system-preset/50-rtctools.preset"
            extra = [preset]
            enabled = [l.split()[1] for l in open(target + preset) if l.startswith("enable ")]
            check(sorted(enabled) == sorted(os.path.basename(f) for f in systemd_files[:3]),
                  f"{what}: the preset enables the three units {enabled}")
            check(os.access(target + systemd_files[3], os.X_OK), f"{what}: the generator is executable")
        compare_with_deb(files, deb, init_files, what, extra)


# ---------------------------------------------------------------- Yocto

# The paths of a distribution with usrmerge (bitbake.conf), and the names
# the recipe uses.
YOCTO_PATHS = {
    "PN": "rtctools", "BPN": "rtctools", "prefix": "/usr", "exec_prefix": "/usr", "base_prefix": "",
    "bindir": "/usr/bin", "sbindir": "/usr/sbin", "libdir": "/usr/lib", "libexecdir": "/usr/libexec",
    "base_bindir": "/usr/bin", "base_sbindir": "/usr/sbin", "base_libdir": "/usr/lib",
    "nonarch_base_libdir": "/usr/lib", "systemd_unitdir": "/usr/lib/systemd",
    "systemd_system_unitdir": "/usr/lib/systemd/system", "sysconfdir": "/etc", "localstatedir": "/var",
    "sharedstatedir": "/com", "datadir": "/usr/share", "docdir": "/usr/share/doc", "mandir": "/usr/share/man",
    "infodir": "/usr/share/info", "includedir": "/usr/include", "SOLIBS": ".so.*", "SOLIBSDEV": ".so",
    "VIRTUAL-RUNTIME_base-utils": "busybox",
}
# bitbake.conf's package list and FILES, in the order in which packages take files.
YOCTO_DEFAULT_PACKAGES = ["${PN}-src", "${PN}-dbg", "${PN}-staticdev", "${PN}-dev", "${PN}-doc", "${PN}-locale", "${PN}"]
YOCTO_DEFAULT_FILES = {
    "${PN}-dbg": "/usr/lib/debug /usr/src/debug",
    "${PN}-staticdev": "${libdir}/*.a",
    "${PN}-dev": "${includedir} ${libdir}/lib*${SOLIBSDEV} ${libdir}/*.la ${libdir}/pkgconfig ${datadir}/pkgconfig "
                 "${libdir}/cmake ${datadir}/cmake ${datadir}/aclocal",
    "${PN}-doc": "${docdir} ${mandir} ${infodir} ${datadir}/gtk-doc ${datadir}/gnome/help",
    "${PN}-locale": "${datadir}/locale",
    "${PN}": "${bindir}/* ${sbindir}/* ${libexecdir}/* ${libdir}/lib*${SOLIBS} ${sysconfdir} ${sharedstatedir} "
             "${localstatedir} ${base_bindir}/* ${base_sbindir}/* ${base_libdir}/*${SOLIBS} ${datadir}/${BPN} "
             "${libdir}/${BPN}/* ${datadir}/pixmaps ${datadir}/applications",
}


# Each series' CMake (meta/recipes-devtools/cmake).
YOCTO_SERIES_CMAKE = {"kirkstone": (3, 22, 3), "langdale": (3, 24, 0), "mickledore": (3, 25, 2),
                      "nanbield": (3, 27, 0), "scarthgap": (3, 28, 3)}


def read_recipe(path):
    """The recipe's assignments: name -> value, operators applied in order; its
    shell functions as name -> body."""
    text = open(path).read().replace("\\\n", " ")
    values = {}
    functions = {}
    function = None
    for line in text.splitlines():
        line = line.strip()
        if function is not None:
            if line == "}":
                function = None
            else:
                functions[function] += line + "\n"
            continue
        header = re.fullmatch(r"([a-z_]+(?::[a-z]+)?)\(\) \{", line)
        if header:
            function = header.group(1)
            functions[function] = ""
            continue
        if not line or line.startswith("#") or line.startswith("inherit "):
            continue
        match = re.fullmatch(r'([A-Za-z0-9_${}:.+-]+)\s*(\?=|=\+|\+=|\.=|:=|=)\s*"(.*)"', line)
        if not match:
            raise SystemExit(f"{path}: cannot read: {line}")
        name, op, value = match.groups()
        old = values.get(name, "")
        if op == "?=":
            values.setdefault(name, value)
        elif op == "=+":
            values[name] = value + " " + old
        elif op == "+=":
            values[name] = old + " " + value
        elif op == ".=":
            values[name] = old + value
        else:
            values[name] = value
    values["__functions__"] = functions
    return values


def expand(value, names):
    for _ in range(10):
        value = re.sub(r"\$\{([^}]+)\}", lambda m: names.get(m.group(1), m.group(0)), value)
    left = re.findall(r"\$\{[^}]+\}", value)
    if left:
        raise SystemExit(f"cannot expand {left} in {value}")
    return " ".join(value.split())


def package_value(recipe, variable, package, names, default=""):
    """VARIABLE:package, whichever way the recipe spells the package (${PN}-keeper)."""
    for key, value in recipe.items():
        if key.startswith(variable + ":") and expand(key[len(variable) + 1:], names) == package:
            return expand(value, names)
    return default


def owner_of(path, packages, files_of):
    for package in packages:
        for pattern in files_of[package]:
            if path == pattern or fnmatch.fnmatchcase(path, pattern) or path.startswith(pattern.rstrip("/") + "/"):
                return package
    return None


def check_yocto(source, work, deb, toolchain):
    layer = os.path.join(source, "packaging/yocto/meta-rtctools")
    layer_conf = open(os.path.join(layer, "conf/layer.conf")).read()
    check('BBFILE_COLLECTIONS += "rtctools"' in layer_conf, "layer.conf adds the collection rtctools")
    check("LAYERSERIES_COMPAT_rtctools" in layer_conf, "layer.conf names the releases it works with")
    # LAYERDIR is this layer's only while layer.conf is read: the source
    # folder must be taken from it at once (:=).
    source_dir = re.search(r'^RTCTOOLS_SRC_DIR := "\$\{LAYERDIR\}(/[^"]*)"$', layer_conf, re.M)
    check(source_dir is not None and os.path.realpath(layer + source_dir.group(1)) == source,
          "layer.conf takes the source tree from LAYERDIR at once (:=)")
    recipes = [os.path.join(folder, name) for folder, _, names in os.walk(layer) for name in names if name.endswith(".bb")]
    check(len(recipes) == 1 and os.path.basename(recipes[0]) == "rtctools_1.0.0.bb", f"one recipe, rtctools_1.0.0.bb {recipes}")
    recipe = read_recipe(recipes[0])
    names = dict(YOCTO_PATHS, RTCTOOLS_SRC_DIR=source)
    inherits = " ".join(re.findall(r"^inherit (.*)$", open(recipes[0]).read(), re.M)).split()
    for cls in ("cmake", "systemd", "update-rc.d"):
        check(cls in inherits, f"the recipe inherits {cls}")
    # Fetched as a release (git, at the tag's commit); externalsrc only from
    # local.conf, where the layer's README enables it.
    conf = read_recipe(os.path.join(layer, "conf/layer.conf"))
    check("externalsrc" not in inherits and "EXTERNALSRC" not in recipe, "the recipe leaves externalsrc to local.conf")
    names.update({k: v for k, v in conf.items() if k.startswith("RTCTOOLS_") and k != "RTCTOOLS_SRC_DIR"})
    check(expand(recipe["SRC_URI"], names).startswith("git://") and ";protocol=https" in expand(recipe["SRC_URI"], names),
          f"SRC_URI is a git URL ({expand(recipe['SRC_URI'], names)})")
    check(re.fullmatch(r"[0-9a-f]{40}", expand(recipe["SRCREV"], names)) is not None, "SRCREV is a commit")
    check(expand(recipe["HOMEPAGE"], names).startswith("https://"), f"HOMEPAGE {expand(recipe['HOMEPAGE'], names)}")
    readme = open(os.path.join(layer, "README.md")).read()
    for setting in ("RTCTOOLS_HOMEPAGE", "RTCTOOLS_GIT_URL", "RTCTOOLS_SRCREV", "INHERIT += \"externalsrc\"",
                    "EXTERNALSRC:pn-rtctools"):
        check(setting in readme, f"the layer's README explains {setting}")
    # Each series named has a CMake at least the project's minimum.
    minimum = re.search(r"cmake_minimum_required\(VERSION ([0-9]+(?:\.[0-9]+)*)", open(os.path.join(source, "CMakeLists.txt")).read())
    minimum = tuple(int(x) for x in minimum.group(1).split("."))
    for series in conf["LAYERSERIES_COMPAT_rtctools"].split():
        cmake = YOCTO_SERIES_CMAKE.get(series)
        check(cmake is not None and cmake >= minimum, f"{series}'s CMake {cmake} builds a project that needs {minimum}")

    # LIC_FILES_CHKSUM: the file and its md5 sum.
    license_uri = recipe["LIC_FILES_CHKSUM"]
    license_name, md5 = re.fullmatch(r"file://([^;]+);md5=([0-9a-f]{32})", license_uri).groups()
    actual = hashlib.md5(open(os.path.join(source, license_name), "rb").read()).hexdigest()
    check(actual == md5, f"LIC_FILES_CHKSUM matches {license_name} ({actual})")

    # The cmake class: its install folders relative to the prefix, then EXTRA_OECMAKE.
    build = os.path.join(work, "build")
    image = os.path.join(work, "image")
    shutil.rmtree(build, ignore_errors=True)
    os.makedirs(build)
    merged_usr_root(image)
    extra = expand(recipe.get("EXTRA_OECMAKE", ""), names).split()
    check("-DBUILD_TESTING=OFF" in extra, f"EXTRA_OECMAKE: {' '.join(extra)}")
    # Ninja: the cmake class's generator (OECMAKE_GENERATOR).
    run(["cmake", source, "-G", "Ninja",
        f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_INSTALL_PREFIX:PATH=/usr",
        "-DCMAKE_INSTALL_BINDIR:PATH=bin", "-DCMAKE_INSTALL_SBINDIR:PATH=sbin",
        "-DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec", "-DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc",
        "-DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=../com", "-DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var",
        "-DCMAKE_INSTALL_LIBDIR:PATH=lib", "-DCMAKE_INSTALL_INCLUDEDIR:PATH=include",
        "-DCMAKE_INSTALL_DATAROOTDIR:PATH=share", "-DLIB_SUFFIX=", "-DCMAKE_INSTALL_SO_NO_EXE=0",
        "-DCMAKE_NO_SYSTEM_FROM_IMPORTED=1", "-DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON",
        "-DFETCHCONTENT_FULLY_DISCONNECTED=ON"] + extra, cwd=build, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", "4"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "--target", "install"], env=dict(os.environ, DESTDIR=image),
        stdout=subprocess.DEVNULL)
    body = recipe["__functions__"].get("do_install:append", "")
    run(["sh", "-ec", "\n".join(expand(line, dict(names, D=image)) for line in body.splitlines())])
    check_product(image, "Yocto")
    files = files_under(image)
    print("Yocto: " + " ".join(files))
    cron_link = "/etc/cron.d/clockdrift-keeper"
    compare_with_deb(files, deb, {"/usr/share/lintian/overrides/rtctools": None}, "Yocto", [cron_link])
    check(os.readlink(image + cron_link) == "/usr/share/rtctools/cron.d/clockdrift-keeper",
          "the cron.d link names the keeper's line")

    # The split into packages.
    packages = [expand(p, names) for p in recipe.get("PACKAGES", "").split()]
    packages += [expand(p, names) for p in YOCTO_DEFAULT_PACKAGES]
    files_of = {}
    for package in packages:
        default = next((v for k, v in YOCTO_DEFAULT_FILES.items() if expand(k, names) == package), "")
        files_of[package] = package_value(recipe, "FILES", package, names, expand(default, names)).split()
    split = {}
    for path in files:
        split.setdefault(owner_of(path, packages, files_of), []).append(path)
    for package, held in split.items():
        print(f"Yocto package {package}: {' '.join(held)}")
    check(None not in split, f"every installed file goes into a package {split.get(None)}")
    pn = names["PN"]
    check(set(split.get(pn, [])) == {"/usr/bin/fbprogress", "/usr/sbin/clockdrift"}, f"{pn} holds the two tools")
    check(set(split.get(pn + "-doc", [])) == {f for f in files if f.startswith(("/usr/share/man/", "/usr/share/doc/"))},
          f"{pn}-doc holds the man pages and documents")
    keeper = set(split.get(pn + "-keeper", []))
    check("/usr/sbin/clockdrift-keeper" in keeper and "/etc/default/clockdrift-keeper" in keeper,
          f"{pn}-keeper holds the keeper and its configuration")
    depends = package_value(recipe, "RDEPENDS", pn + "-keeper", names).split()
    check(pn in depends, f"{pn}-keeper brings {pn} along (clockdrift, for the state the keeper keeps)")
    check(split.get(pn + "-keeper-cron") == [cron_link], f"{pn}-keeper-cron holds the cron.d line alone")
    cron_depends = package_value(recipe, "RDEPENDS", pn + "-keeper-cron", names).split()
    check(pn + "-keeper" in cron_depends and "cronie" in cron_depends, f"{pn}-keeper-cron needs the keeper and cron {cron_depends}")
    check("busybox-hwclock" in package_value(recipe, "RCONFLICTS", pn + "-keeper", names).split(),
          f"{pn}-keeper conflicts with busybox-hwclock, which writes rtc0 at shutdown")
    check(package_value(recipe, "SYSTEMD_AUTO_ENABLE", pn + "-keeper", names) == "disable",
          "the units are installed disabled, as the Debian package leaves them")
    check(recipe.get("INHIBIT_UPDATERCD_BBCLASS") == "1", "the init script is not enabled at install either")

    # The systemd and update-rc.d classes' names, in the packages they name.
    for package in expand(recipe.get("SYSTEMD_PACKAGES", ""), names).split():
        services = package_value(recipe, "SYSTEMD_SERVICE", package, names).split()
        check(bool(services), f"SYSTEMD_SERVICE names the units of {package}")
        for unit in services:
            check(names["systemd_system_unitdir"] + "/" + unit in split.get(package, []), f"{package} holds {unit}")
    for package in expand(recipe.get("INITSCRIPT_PACKAGES", ""), names).split():
        script = package_value(recipe, "INITSCRIPT_NAME", package, names)
        check("/etc/init.d/" + script in split.get(package, []), f"{package} holds /etc/init.d/{script}")
        params = package_value(recipe, "INITSCRIPT_PARAMS", package, names, "defaults")
        check(re.fullmatch(r"defaults( \d+)*|(start|stop) \d\d [S0-6 ]+ \.( (start|stop) \d\d [S0-6 ]+ \.)*", params)
              is not None, f"INITSCRIPT_PARAMS '{params}' is update-rc.d's syntax")
    for conffile in package_value(recipe, "CONFFILES", pn + "-keeper", names).split():
        check(conffile in keeper, f"the conffile {conffile} is in {pn}-keeper")


def main():
    which, source, work, deb, toolchain = sys.argv[1:6]
    source = os.path.realpath(source)
    {"buildroot": check_buildroot, "yocto": check_yocto}[which](source, work, deb, toolchain)
    if failures:
        print(f"{len(failures)} checks failed")
        sys.exit(1)
    print(f"the {which} recipe installs what the Debian package holds")


if __name__ == "__main__":
    main()
