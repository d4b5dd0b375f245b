"""duovote and polyvote in plain python: python3 vote.py DIR R Q."""
import random
import sys


def main():
    directory, runs, q = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    random.seed()
    files = [open(f"{directory}/binary-{i}.predict") for i in range(runs)]
    examples = errors = 0
    for lines in zip(*files):
        votes = {}
        for line in lines:
            label = int(line.split()[1])
            votes[label] = votes.get(label, 0) + 1
        best, top = -1, 0
        for label in sorted(votes):
            if votes[label] > top or (votes[label] == top and random.random() > 0.5):
                best, top = label, votes[label]
        if best != int(lines[-1].split()[3]):
            errors += 1
        examples += 1
    print(f"{q} {examples} {errors} {errors * 100 / examples:2.3f}")


main()
