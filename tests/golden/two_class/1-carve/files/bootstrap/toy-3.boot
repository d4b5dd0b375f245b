@relation toy
@attribute x real
@attribute class {a,b}
@data
1,a
3,b
4,a
5,a
6,b
9,b
10,a
15,b
19,a
21,b
23,a
