"""Which directories the start-up cache trusts, as --wrapper-cache-status reports it ("trusted:
yes", or "trusted: no (REASON)"; it starts no JVM): access lists on the directory and on a folder
above it, a sticky folder of another user on the way, and a directory that its group may write,
whose group bears the user's name. Run as root, whose folders are the user's own here; the cases
that need other users make accounts for the test (harness.system_user) and skip where they cannot."""

import contextlib
import os
import tempfile
import unittest

import harness


class CacheTrustTest(harness.InstallationTest):

    def setUp(self):
        super().setUp()
        self.launcher = self.inst.add_launcher("diff")
        # The accounts made for a test run the launcher from here and walk through it.
        os.chmod(self.inst.tmp, 0o755)

    def trusted(self, cache, user=None, env=None):
        """What the status says of the cache directory: "yes" or "no (REASON)"."""
        run = user.run if user else harness.run
        result = run(self.launcher, ["--wrapper-cache-status"], env={"NATIVE_WRAP_CLASS_CACHE_DIR": cache, **(env or {})})
        said = [line[len("trusted: "):] for line in result.out.splitlines() if line.startswith("trusted: ")]
        self.assertEqual((len(said), result.status), (1, 0 if said == ["yes"] else 1), result)
        return said[0]

    def cache_in(self, parent_mode=0o755, cache_mode=0o700, owner=None):
        """PARENT/cache: a new folder with the directory in it, both the running user's (root
        here), the directory owner's when given."""
        parent = tempfile.mkdtemp(dir=self.inst.tmp)
        os.chmod(parent, parent_mode)
        cache = os.path.join(parent, "cache")
        os.mkdir(cache)
        os.chmod(cache, cache_mode)
        if owner is not None:
            os.chown(cache, owner.uid, owner.gid)
        return parent, cache

    def test_an_access_list_beyond_the_mode_counts_as_others_who_may_write(self):
        # A named entry shows its mask as the group's bits (drwxrwx---+ for u:nobody:rwx), and
        # root's group is root's alone: only the list itself tells that others may write.
        cases = (
            # (what, setfacl's arguments, on which folder, the folder refused or None)
            ("a named user's entry", ("-m", "u:nobody:rwx"), "cache", "cache"),
            ("a named group's entry", ("-m", "g:nogroup:rx"), "cache", "cache"),
            ("a default list, as plain as the mode", ("-d", "-m", "u::rwx"), "cache", "cache"),
            ("a named user's entry on the folder above", ("-m", "u:nobody:rx"), "parent", "parent"),
            ("a default list on the folder above", ("-d", "-m", "u:nobody:rwx"), "parent", "parent"),
            ("an entry that the mode holds already", ("-m", "u::rwx"), "cache", None),
        )
        for what, args, on, refused in cases:
            with self.subTest(what):
                parent, cache = self.cache_in()
                folders = {"parent": parent, "cache": cache}
                harness.setfacl(self, *args, folders[on])
                self.assertEqual(self.trusted(cache),
                                 f"no ({folders[refused]} has an access list)" if refused else "yes")
                self.assertEqual(os.listdir(cache), [])

    def test_an_access_list_that_cannot_be_read_refuses_and_an_nfs4_list_is_judged_by_its_entries(self):
        # A shim of the test's gives the directory's extended attributes: a read error other than
        # "no list" must count as a list, and an NFSv4 list must be read and judged.
        cases = (
            # (what, the shim's mode, what the status says)
            ("a read error", "eio",
             "no ({cache}: its access list cannot be read (getxattr system.posix_acl_access: Input/output error))"),
            ("an NFSv4 list that lets everyone change it", "nfs4",
             "no ({cache} has an access list that lets others change it)"),
            ("the NFSv4 list a Linux server makes of 0700", "nfs4-0700", "yes"),
        )
        for what, mode, said in cases:
            with self.subTest(what):
                _, cache = self.cache_in()
                self.assertEqual(self.trusted(cache), "yes", "without the shim")
                env = {"LD_PRELOAD": harness.built("tests/doubles/xattr-shim.so"), "XATTR_SHIM": mode,
                       "XATTR_SHIM_DIR": os.path.realpath(cache),
                       # A sanitized launcher otherwise refuses a library loaded before its runtime.
                       "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
                self.assertEqual(self.trusted(cache, env=env), said.format(cache=cache))
                self.assertEqual(os.listdir(cache), [])

    def test_a_folder_the_user_may_pass_but_not_read_is_judged_by_its_access_list_too(self):
        # Opened only to pass through (O_PATH), its lists are read through /proc.
        owner = harness.system_user(self, "owner")
        for what, entry, said in (("without an access list", None, "yes"),
                                  ("with a named user's entry", "u:nobody:x", "no ({way} has an access list)")):
            with self.subTest(what):
                way, cache = self.cache_in(parent_mode=0o711, owner=owner)
                if entry:
                    harness.setfacl(self, "-m", entry, way)
                self.assertEqual(self.trusted(cache, owner), said.format(way=way))

    def test_a_sticky_folder_on_the_way_must_be_the_users_or_roots(self):
        # Sticky, others may add to it but rename only what is theirs: its owner may rename anything.
        other = harness.system_user(self, "other")
        for what, uid, said in (("root's", 0, "yes"),
                                ("another user's", other.uid, "no ({shared} belongs to another user)")):
            with self.subTest(what):
                shared, cache = self.cache_in(parent_mode=0o1777)
                os.chown(shared, uid, -1)
                self.assertEqual(self.trusted(cache), said.format(shared=shared))

    def test_a_directory_its_group_may_write_is_trusted_while_the_group_is_the_users_alone(self):
        owner = harness.system_user(self, "owner")
        cases = (
            # (what, the other account made for the case, what the status says)
            ("a group of the user's name and nobody else's", None, "yes"),
            ("another account a member of the group", ("member", {"groups": (owner.name,)}),
             "no ({cache} can be written by its group)"),
            ("the group another account's primary group", ("sharer", {"primary_group": owner.name}),
             "no ({cache} can be written by its group)"),
        )
        for what, other, said in cases:
            with self.subTest(what), contextlib.ExitStack() as case:
                if other:
                    role, groups = other
                    harness.system_user(self, role, cleanup=case.callback, **groups)
                _, cache = self.cache_in(cache_mode=0o770, owner=owner)
                self.assertEqual(self.trusted(cache, owner), said.format(cache=cache))


if __name__ == "__main__":
    unittest.main(verbosity=2)
