import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Locale;
import java.util.Map;
import weka.classifiers.Classifier;
import weka.core.Instance;
import weka.core.Instances;
import weka.core.Randomizable;
import weka.core.Utils;

/**
 * alkit's Weka learner: one Java process serves every fit of an experiment's seed, so that the
 * JVM and Weka start once. Called as WekaLearner SEED CLASS [OPTIONS...]; reads lines
 * "TRAIN\tTEST\tOUT" from standard input and answers each with "ok" or "error MESSAGE" after
 * training CLASS on the ARFF file TRAIN (instance weights in "{w}") and writing OUT, one line
 * "index predicted score true" per instance of TEST. Exits 2 when CLASS or OPTIONS are refused.
 */
public class WekaLearner {
    private final String name;
    private final String[] options;
    private final int seed;
    private final Map<String, Instances> tests = new HashMap<>();

    private WekaLearner(String name, String[] options, int seed) {
        this.name = name.startsWith("weka.") ? name : "weka.classifiers." + name;
        this.options = options;
        this.seed = seed;
    }

    private Classifier make() throws Exception {
        // Utils.forName consumes the options it takes.
        Classifier classifier = (Classifier) Utils.forName(Classifier.class, name, options.clone());
        if (classifier instanceof Randomizable && !Arrays.asList(options).contains("-S")) {
            ((Randomizable) classifier).setSeed(seed);
        }
        return classifier;
    }

    private static Instances read(String path) throws Exception {
        try (BufferedReader in = new BufferedReader(
                new InputStreamReader(new FileInputStream(path), StandardCharsets.UTF_8))) {
            Instances data = new Instances(in);
            data.setClassIndex(data.numAttributes() - 1);
            return data;
        }
    }

    private Instances test(String path) throws Exception {
        File file = new File(path);
        String key = path + "\t" + file.lastModified() + "\t" + file.length();
        Instances data = tests.get(key);
        if (data == null) {
            tests.keySet().removeIf(k -> k.startsWith(path + "\t"));
            data = read(path);
            tests.put(key, data);
        }
        return data;
    }

    private void learn(String trainPath, String testPath, String outPath) throws Exception {
        Instances train = read(trainPath);
        Instances test = test(testPath);
        int classes = train.numClasses();
        train.deleteWithMissingClass();
        // A sample may hold one class or none: predict that class, or every class alike.
        double[] weights = new double[classes];
        for (int i = 0; i < train.numInstances(); i++) {
            weights[(int) train.instance(i).classValue()] += train.instance(i).weight();
        }
        double[] constant = null;
        int present = 0;
        int only = 0;
        for (int k = 0; k < classes; k++) {
            if (weights[k] > 0) {
                present++;
                only = k;
            }
        }
        Classifier classifier = null;
        if (present == 0) {
            constant = new double[classes];
            Arrays.fill(constant, 1.0 / classes);
        } else if (present == 1) {
            constant = new double[classes];
            constant[only] = 1;
        } else {
            classifier = make();
            classifier.buildClassifier(train);
        }
        try (BufferedWriter out = new BufferedWriter(
                new OutputStreamWriter(new FileOutputStream(outPath), StandardCharsets.UTF_8))) {
            for (int i = 0; i < test.numInstances(); i++) {
                Instance instance = test.instance(i);
                double[] p = constant != null ? constant : classifier.distributionForInstance(instance);
                int best = 0;
                for (int k = 1; k < p.length; k++) {
                    if (p[k] > p[best]) {
                        best = k;
                    }
                }
                int truth = instance.classIsMissing() ? -1 : (int) instance.classValue();
                out.write(String.format(Locale.ROOT, "%d %d %.6f %d\n", i, best, p[best], truth));
            }
        }
    }

    private static String message(Exception e) {
        String text = e.getMessage() == null ? e.toString() : e.getMessage();
        return text.replaceAll("\\s+", " ").trim();
    }

    public static void main(String[] args) throws Exception {
        WekaLearner learner = new WekaLearner(args[1], Arrays.copyOfRange(args, 2, args.length),
                (int) Long.parseLong(args[0]));
        try {
            learner.make();
        } catch (Exception e) {
            System.err.println(message(e));
            System.exit(2);
        }
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        PrintStream out = new PrintStream(System.out, false, "UTF-8");
        String line;
        while ((line = in.readLine()) != null) {
            String[] files = line.split("\t");
            try {
                learner.learn(files[0], files[1], files[2]);
                out.println("ok");
            } catch (Exception e) {
                out.println("error " + message(e));
            }
            out.flush();
        }
    }
}
