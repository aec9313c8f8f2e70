// Rewrites an assembly that mcs compiled against mono's .NET Framework profile so that it
// references netstandard 2.0 alone, as the .NET SDK would have compiled it. Every type it
// names must be one that netstandard.dll carries: any other is reported and nothing is
// written, so this is also the check that the library keeps to the netstandard2.0 API.
// Usage: mono Retarget.exe IN.dll NETSTANDARD.dll OUT.dll
using System;
using System.Collections.Generic;
using System.Linq;
using Mono.Cecil;

static class Retarget
{
    static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: Retarget.exe IN.dll NETSTANDARD.dll OUT.dll");
            return 2;
        }
        var facade = ModuleDefinition.ReadModule(args[1]);
        var carried = new HashSet<string>(facade.ExportedTypes.Select(t => t.FullName)
            .Concat(facade.Types.Select(t => t.FullName)));
        var module = ModuleDefinition.ReadModule(args[0]);
        var netstandard = new AssemblyNameReference("netstandard", new Version(2, 0, 0, 0))
        {
            PublicKeyToken = new byte[] { 0xcc, 0x7b, 0x13, 0xff, 0xcd, 0x2d, 0xdd, 0x51 },
        };
        var framework = module.AssemblyReferences.ToList();
        var missing = new List<string>();
        foreach (TypeReference type in module.GetTypeReferences())
        {
            if (type.DeclaringType != null)
                continue;  // a nested type's scope is its outer type's
            if (!(type.Scope is AssemblyNameReference))
                continue;
            if (!carried.Contains(type.FullName))
                missing.Add(type.FullName + " (from " + type.Scope.Name + ")");
            type.Scope = netstandard;
        }
        if (missing.Count > 0)
        {
            Console.Error.WriteLine(args[0] + ": not in netstandard 2.0: " + string.Join(", ", missing));
            return 1;
        }
        foreach (var reference in framework)
            module.AssemblyReferences.Remove(reference);
        module.AssemblyReferences.Add(netstandard);
        module.Write(args[2]);
        Console.WriteLine(args[2] + ": references netstandard 2.0 only (was: "
            + string.Join(", ", framework.Select(r => r.Name)) + ")");
        return 0;
    }
}
