"""Families: individuals carry family, father, mother and sex; a child's
genotypes hold an allele of each parent."""
import numpy as np

import tarvex


def test_individuals_of_trios_name_their_family_parents_and_sex():
    ds = tarvex.simulate(dict(families="sibships", children=3, affected=1, cases=40, snps=300), generator="philox")
    people = ds.individuals
    assert list(people["name"][:5]) == ["fam1.father", "fam1.mother", "fam1.child1", "fam1.child2", "fam1.child3"]
    assert list(people["family"][[0, 4, 5]]) == ["fam1", "fam1", "fam2"]
    assert list(people["father"][:3]) == ["0", "0", "fam1.father"] and people["mother"][4] == "fam1.mother"
    roles = np.arange(len(people["name"])) % 5
    assert set(people["sex"][roles == 0]) == {1} and set(people["sex"][roles == 1]) == {2}
    assert set(people["sex"][roles >= 2]) == {1, 2}
    np.testing.assert_array_equal(people["status"][roles < 2], -1)    # parents unknown
    np.testing.assert_array_equal(people["status"][roles == 2], 1)    # the first child affected
    np.testing.assert_array_equal(people["status"][roles > 2], 0)
    g = ds.genotypes.reshape(40, 5, 300).astype(int)
    father, mother = g[:, 0:1, :], g[:, 1:2, :]
    low = (father == 2).astype(int) + (mother == 2).astype(int)     # alleles a parent must pass on
    high = (father > 0).astype(int) + (mother > 0).astype(int)      # alleles it can
    assert ((g[:, 2:, :] >= low) & (g[:, 2:, :] <= high)).all()


def test_families_from_populations_carry_their_familys_population_and_ancestry():
    populations = [{"name": "A", "cases": 20, "fst": 0.1}, {"name": "B", "cases": 10, "fst": 0.1},
                   {"name": "M", "cases": 10, "ancestry": {"A": 0.5, "B": 0.5}, "ancestry_sd": 0.1}]
    ds = tarvex.simulate(dict(families="trios", snps=300), generator="philox", populations=populations)
    people = ds.individuals
    assert list(people["name"][:3]) == ["fam1.father", "fam1.mother", "fam1.child1"]
    assert list(people["population"]) == ["A"] * 60 + ["B"] * 30 + ["M"] * 30
    a = np.stack([people["ancestry"][k] for k in ("A", "B", "M")], axis=1).reshape(40, 3, 3)
    np.testing.assert_allclose(a[:, 2], (a[:, 0] + a[:, 1]) / 2)   # a child: its parents' mean
    assert (a[30:, 0:2, 0] != 0.5).all()                             # M's founders their own proportions
