@relation flowers
@attribute size real
@attribute kind {red,green,blue}
@DATA
0.5,blue
2.1,red
2.4,red
2.7,red
