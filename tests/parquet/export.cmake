# (tests of this group are added here)
